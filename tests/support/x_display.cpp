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
    if (pipe_ >= 0) close(pipe_);
    // Nothing later (a child process, a display opened by a later case) may reach for the
    // server gone.
    if (!name_.empty()) {
        if (replacedDisplay_)
            setenv("DISPLAY", previousDisplay_.c_str(), 1);
        else
            unsetenv("DISPLAY");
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
        // No reset when the last client leaves: the display stays as the test made it.
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
              screen.c_str(), nullptr);
        _exit(127);
    }
    close(p[1]);
    // The server writes its number, then a line feed in a second write: a reader gone before
    // that ends the server. The pipe stays open while the server runs.
    pipe_ = p[0];
    std::string reported;
    while (server_ > 0 && reported.find('\n') == std::string::npos && reported.size() < 32) {
        struct pollfd wait = {pipe_, POLLIN, 0};
        char c[32];
        ssize_t n = poll(&wait, 1, 10000) > 0 ? read(pipe_, c, sizeof(c)) : -1;
        if (n <= 0) return false;
        reported.append(c, (size_t)n);
    }
    if (reported.find('\n') == std::string::npos) return false;
    name_ = ":" + std::to_string(atoi(reported.c_str()));
    const char *previous = getenv("DISPLAY");
    replacedDisplay_ = previous != nullptr;
    previousDisplay_ = previous ? previous : "";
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
