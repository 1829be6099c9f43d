// The program end to end as a dedicated server on a terminal: start-up text, typed lines,
// quitting, signals, fatal errors and the console log.
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

long long NowMsec() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class Child {
public:
    // With terminal set, stdin is a terminal (a pseudo-terminal this test types into).
    // With noStdin, the program starts with no standard input at all.
    Child(const std::vector<std::string> &args, const std::string &cwd, bool terminal = false, bool noStdin = false) {
        int in[2], out[2], err[2];
        if (terminal) {
            if (openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0) return;
        } else if (pipe(in)) {
            return;
        }
        if (pipe(out) || pipe(err)) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (terminal) {
                setsid();
                unsetenv("CI");   // someone is at this terminal
            }
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
            if (noStdin) close(0);
            if (chdir(cwd.c_str()) != 0) _exit(127);
            std::vector<char *> argv;
            std::string program = BROMAK_BINARY_DIR "/bromak";
            argv.push_back((char *)program.c_str());
            for (auto &a : args) argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_})
            if (fd >= 0) close(fd);
    }

    void type(const std::string &text) {
        ssize_t n = write(stdin_, text.data(), text.size());
        (void)n;
    }
    void endInput() {
        close(stdin_);
        stdin_ = -1;
    }
    // Ctrl+D at the terminal: what is typed on the line so far goes without a line feed,
    // and on an empty line it is the end of input.
    void endInputAtTerminal() { type("\x04"); }
    void signal(int sig) { kill(pid_, sig); }

    // Reads output until the text shows on stdout or the time runs out.
    bool waitFor(const std::string &text, int msec) {
        long long end = NowMsec() + msec;
        while (out_.find(text) == std::string::npos) {
            if (NowMsec() > end) return false;
            pump(50);
        }
        return true;
    }

    // Reads until the process ends; its exit status, or -1 after a time-out, -2 on a signal.
    int wait(int msec) {
        long long end = NowMsec() + msec;
        while (pump(50) || NowMsec() < end) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (pump(0)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            }
            if (NowMsec() > end) break;
        }
        return -1;
    }

    bool running() {
        int status;
        return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
    }
    // Nobody reads the program's output any more.
    void closeOutput() {
        close(stdout_);
        stdout_ = -1;
    }

    const std::string &out() const { return out_; }
    const std::string &err() const { return err_; }

private:
    bool pump(int msec) {
        struct pollfd p[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        if (stdout_ < 0) p[0].events = 0;
        if (poll(p, 2, msec) <= 0) return false;
        bool any = false;
        char buffer[4096];
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(p[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                (i == 0 ? out_ : err_).append(buffer, (size_t)n);
                any = true;
            }
        }
        return any;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    bool exited_ = false;
    std::string out_, err_;
};

// A UDP port free right now, so that servers started side by side do not share one.
std::string FreeUdpPort() {
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(probe, (sockaddr *)&a, sizeof(a));
    getsockname(probe, (sockaddr *)&a, &len);
    close(probe);
    return std::to_string(ntohs(a.sin_port));
}

std::vector<std::string> ServerArgs(const TempDir &home, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"+set", "dedicated",   "1",         "+set", "fs_basepath", BROMAK_SOURCE_DIR,
                                     "+set", "fs_homepath", home.path(), "+set", "net_port",    FreeUdpPort()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A client needs its user-interface module: a base directory with the shipped
// default.cfg and the test module of tests/client, loaded as a native library. Its
// renderer opens a window on the display the test started (windowed).
std::vector<std::string> ClientArgs(const TempDir &home, const TempDir &base, const char *viewlog) {
    std::ifstream defaults(BROMAK_SOURCE_DIR "/basevz/default.cfg");
    std::stringstream text;
    text << defaults.rdbuf();
    base.write("basevz/default.cfg", text.str());
    if (symlink(UI_FIXTURE_PATH, (base.path() + "/basevz/uix86.so").c_str()) != 0) perror("symlink");
    return {"+set", "viewlog",  viewlog,       "+set", "fs_basepath", base.path(), "+set", "fs_homepath",  home.path(),
            "+set", "net_port", FreeUdpPort(), "+set", "vm_ui",       "0",         "+set", "r_fullscreen", "0"};
}

TEST(Program, DedicatedServerRunsTypedLinesAndQuitsWithStatusZero) {
    TempDir home;
    Child child(ServerArgs(home), home.path());
    ASSERT_TRUE(child.waitFor("Working directory: " + home.path() + "\n", 20000)) << child.out() << child.err();
    child.type("echo hello\n");
    ASSERT_TRUE(child.waitFor("\nhello", 10000)) << child.out();
    child.type("quit\n");
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("]echo hello\n"), std::string::npos);
    EXPECT_EQ(child.out().find('\r'), std::string::npos);   // the terminal gets plain line feeds
}

TEST(Program, SignalsStopTheServerThroughQuit) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir home;
        Child child(ServerArgs(home), home.path());
        ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
        child.signal(sig);
        EXPECT_EQ(child.wait(10000), 0) << "signal " << sig << "\n" << child.out() << child.err();
    }
}

TEST(Program, AClientHidesItsConsoleUnlessViewlogAndASignalClosesTheShownOneFirst) {
    if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
    XDisplay display;
    ASSERT_TRUE(display.Start());
    for (const char *viewlog : {"0", "1"}) {
        TempDir home, base;
        Child child(ClientArgs(home, base, viewlog), home.path());
        ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
        // Frames run once a typed line is answered (the command line's own settings are
        // done by then).
        child.type("viewlog\n");
        ASSERT_TRUE(child.waitFor("\"viewlog\" is:", 20000)) << child.out() << child.err();
        child.signal(SIGINT);
        if (viewlog[0] == '1') {
            // The shown log window closes (hides) and turns viewlog off; the program goes on
            // and answers a line typed after the signal, then the next signal ends it.
            // The signal may be taken after a line typed at the same moment: ask until the
            // answer shows it was.
            bool hidden = false;
            for (int asked = 2; !hidden && asked <= 100; asked++) {
                child.type("viewlog\n");
                long long end = NowMsec() + 20000;
                size_t answers = 0;
                while (NowMsec() < end) {
                    answers = 0;
                    for (size_t at = child.out().find("\"viewlog\" is:"); at != std::string::npos;
                         at = child.out().find("\"viewlog\" is:", at + 1))
                        answers++;
                    if (answers >= (size_t)asked) break;
                    child.wait(50);
                }
                ASSERT_GE(answers, (size_t)asked) << child.out() << child.err();
                hidden = child.out().find("\"viewlog\" is:\"0\"") != std::string::npos;
            }
            ASSERT_TRUE(hidden) << child.out() << child.err();
            EXPECT_TRUE(child.running());
            child.signal(SIGINT);
        }
        EXPECT_EQ(child.wait(10000), 0) << "viewlog " << viewlog << "\n" << child.out() << child.err();
    }
}

TEST(Program, EveryLineOfAPipedScriptRuns) {
    TempDir home;
    Child child(ServerArgs(home), home.path());
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    // Written at once, far more than the console window's input buffer holds.
    std::string script;
    for (int i = 0; i < 80; i++) script += "echo scripted" + std::to_string(i) + "\n";
    child.type(script + "quit\n");
    EXPECT_EQ(child.wait(20000), 0) << child.out() << child.err();
    for (int i = 0; i < 80; i++)
        EXPECT_NE(child.out().find("\nscripted" + std::to_string(i) + " "), std::string::npos) << i;
}

TEST(Program, ACommandLineIsCutAt1023Characters) {
    TempDir home;
    std::vector<std::string> args = ServerArgs(home, {"+set", "pad"});
    // What precedes the value in the joined line (no argument holds a blank).
    size_t before = 0;
    for (auto &a : args) before += a.size() + 1;
    args.push_back(std::string(1100, 'x'));
    args.push_back("+quit");   // beyond the cut: never seen
    Child child(args, home.path());
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.type("pad\n");
    ASSERT_TRUE(child.waitFor("\"pad\" is:\"", 20000)) << child.out() << child.err();
    ASSERT_TRUE(child.waitFor(" default:", 20000)) << child.out();
    size_t at = child.out().find("\"pad\" is:\"") + 10;
    std::string value = child.out().substr(at, child.out().find('"', at) - at);
    EXPECT_EQ(value, std::string(1023 - before, 'x'));
    EXPECT_TRUE(child.running());
    child.type("quit\n");
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
}

TEST(Program, EndOfInputLeavesTheServerRunning) {
    TempDir home;
    Child child(ServerArgs(home), home.path());
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.endInput();
    EXPECT_EQ(child.wait(1000), -1);   // still running
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
}

TEST(Program, AtATerminalEndOfInputQuitsAfterTheLinesTypedBeforeIt) {
    TempDir home;
    Child child(ServerArgs(home), home.path(), true);
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.type("echo before\n");
    child.type("echo unfinished");
    child.endInputAtTerminal();   // sends the unfinished line
    child.endInputAtTerminal();   // the end of input
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
    EXPECT_NE(child.out().find("\nbefore"), std::string::npos) << child.out();
    EXPECT_NE(child.out().find("\nunfinished"), std::string::npos) << child.out();
}

// A client's shown log window only hides at the first end of input, as when it is closed;
// the terminal still types lines, and the next end of input quits.
TEST(Program, AtATerminalEndOfInputClosesAClientsShownConsoleFirst) {
    if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
    XDisplay display;
    ASSERT_TRUE(display.Start());
    for (const char *viewlog : {"0", "1"}) {
        TempDir home, base;
        Child child(ClientArgs(home, base, viewlog), home.path(), true);
        ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
        child.type("viewlog\n");
        ASSERT_TRUE(child.waitFor("\"viewlog\" is:", 20000)) << child.out() << child.err();
        child.endInputAtTerminal();
        if (viewlog[0] == '1') {
            child.type("viewlog\n");
            ASSERT_TRUE(child.waitFor("\"viewlog\" is:\"0\"", 20000)) << child.out() << child.err();
            EXPECT_TRUE(child.running());
            child.endInputAtTerminal();
        }
        EXPECT_EQ(child.wait(10000), 0) << "viewlog " << viewlog << "\n" << child.out() << child.err();
    }
}

TEST(Program, WithoutStandardInputTheServerStillStopsOnASignal) {
    TempDir home;
    Child child(ServerArgs(home), home.path(), false, true);
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.wait(200);
    EXPECT_TRUE(child.running());
    child.signal(SIGINT);
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
}

TEST(Program, AFatalErrorShowsItsTextAndExitsWithAFailureStatus) {
    TempDir home, empty;
    std::vector<std::string> args = {"+set",       "dedicated", "1",           "+set",     "fs_basepath",
                                     empty.path(), "+set",      "fs_homepath", home.path()};
    Child child(args, home.path());
    int status = child.wait(20000);
    EXPECT_GT(status, 0) << child.out() << child.err();
    EXPECT_FALSE(child.err().empty());
    // The error line's text is also in the console's output.
    std::string firstLine = child.err().substr(0, child.err().find('\n'));
    EXPECT_NE(child.out().find(firstLine), std::string::npos) << child.out() << child.err();
}

TEST(Program, AtATerminalAFatalErrorStaysShownUntilEnterOrEndOfInput) {
    for (const char *key : {"\n", "\x04"}) {
        TempDir home, empty;
        std::vector<std::string> args = {"+set",       "dedicated", "1",           "+set",     "fs_basepath",
                                         empty.path(), "+set",      "fs_homepath", home.path()};
        Child child(args, home.path(), true);
        long long end = NowMsec() + 20000;
        while (child.err().empty() && NowMsec() < end) child.wait(50);
        ASSERT_FALSE(child.err().empty());
        child.wait(500);
        EXPECT_TRUE(child.running());   // the user has not closed it yet
        child.type(key);
        EXPECT_EQ(child.wait(10000), 1) << (int)key[0] << "\n" << child.out() << child.err();
    }
}

TEST(Program, OutputNobodyReadsDoesNotStopTheServer) {
    TempDir home;
    Child child(ServerArgs(home), home.path());
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.closeOutput();
    child.type("echo into the void\n");
    child.wait(300);
    EXPECT_TRUE(child.running());
    child.type("quit\n");
    EXPECT_EQ(child.wait(10000), 0) << child.err();
}

TEST(Program, WithLogfileTheSameTextReachesTheConsoleLog) {
    TempDir home;
    Child child(ServerArgs(home, {"+set", "logfile", "1"}), home.path());
    ASSERT_TRUE(child.waitFor("Working directory: ", 20000)) << child.out() << child.err();
    child.type("echo logged line\nquit\n");
    EXPECT_EQ(child.wait(10000), 0) << child.out() << child.err();
    std::ifstream log(home.path() + "/basevz/kconsole.log");
    ASSERT_TRUE(log.good());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("logged line"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Working directory: " + home.path()), std::string::npos);
}

}   // namespace
