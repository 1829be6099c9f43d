#include "tests/support/x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

XDisplay::~XDisplay() {
    if (server_ > 0) {
        kill(server_, SIGTERM);
        waitpid(server_, nullptr, 0);
    }
}

bool XDisplay::Available() { return access("/usr/bin/Xvfb", X_OK) == 0; }
bool XDisplay::ToolAvailable() { return access("/usr/bin/xdotool", X_OK) == 0; }

bool XDisplay::Start(int width, int height) {
    int p[2];
    if (pipe(p) != 0) return false;
    server_ = fork();
    if (server_ == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        close(p[0]);
        std::string fd = std::to_string(p[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
              screen.c_str(), nullptr);
        _exit(127);
    }
    close(p[1]);
    // The number ends with a line break; the server may write it in pieces, and it ends
    // itself when it cannot write the rest, so the pipe stays open until the line is whole.
    char number[32] = {0};
    size_t got = 0;
    bool ok = server_ > 0;
    while (ok && got < sizeof(number) - 1 && !memchr(number, '\n', got)) {
        struct pollfd wait = {p[0], POLLIN, 0};
        ssize_t n = poll(&wait, 1, 10000) > 0 ? read(p[0], number + got, sizeof(number) - 1 - got) : -1;
        if (n <= 0) ok = false;
        else got += (size_t)n;
    }
    close(p[0]);
    if (!ok) return false;
    name_ = std::string(":") + std::to_string(atoi(number));
    setenv("DISPLAY", name_.c_str(), 1);
    return true;
}

int XDisplay::Tool(const std::vector<std::string> &args) {
    pid_t child = fork();
    if (child == 0) {
        std::vector<char *> argv;
        argv.push_back((char *)"xdotool");
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv("/usr/bin/xdotool", argv.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
