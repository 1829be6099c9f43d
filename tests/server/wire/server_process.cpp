// Child process handling for the bromak server under test.
#include "tests/server/wire/server_process.h"

#include "tests/server/wire/wire_client.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string.h>

namespace wire {

namespace {

void MakeDirectories(const std::string &path) {
    // Each prefix that ends before a slash is made in turn, then the whole path: "/tmp/a/basevz"
    // makes "/tmp", "/tmp/a" and "/tmp/a/basevz". Starting at 1 skips the empty prefix before a
    // leading slash. The result of mkdir is ignored because most parents exist already.
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

void CopyFile(const std::string &from, const std::string &to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw WireError("cannot read " + from);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    if (!out) throw WireError("cannot write " + to);
}

std::string BaseName(const std::string &path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

// Folds both ways of ending into one number, as shells do: an exit code stays as it is, and a
// process ended by SIGKILL (9) gives 137.
int ExitStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

}   // namespace

std::string ProgramPath() { return WIRE_PROGRAM_PATH; }
std::string TestModulePath() { return WIRE_TEST_MODULE_PATH; }

void PrepareGameDirectory(const std::string &root, const std::vector<std::string> &modules) {
    std::string base = root + "/basevz";
    MakeDirectories(base);
    CopyFile(std::string(WIRE_SOURCE_DIR) + "/basevz/default.cfg", base + "/default.cfg");
    for (const std::string &m : modules) CopyFile(m, base + "/" + BaseName(m));
}

uint16_t FreeUdpPort() {
    // The probe lives only for this call, so the number is a hint and not a reservation.
    // boundPort() tells which port the server really opened.
    UdpSocket probe;
    return probe.port();
}

std::vector<std::string> DedicatedArgs(const std::string &root, uint16_t port, const std::string &map) {
    std::vector<std::string> a = {
        "+set", "dedicated",   "1",  "+set", "net_ip",      "127.0.0.1", "+set", "net_port", std::to_string(port),
        "+set", "fs_basepath", root, "+set", "fs_homepath", root,        "+set", "vm_game",  "0"};
    if (!map.empty()) {
        a.push_back("+map");
        a.push_back(map);
    }
    return a;
}

std::vector<std::string> ClientArgs(const std::string &root) {
    return {"+set",
            "fs_basepath",
            root,
            "+set",
            "fs_homepath",
            root,
            "+set",
            "vm_cgame",
            "0",
            "+set",
            "vm_ui",
            "0",
            "+set",
            "r_fullscreen",
            "0",
            "+set",
            "cl_allowDownload",
            "1",
            "+set",
            "com_blindlyLoadDLLs",
            "1",
            "+set",
            "net_ip",
            "127.0.0.1",
            "+set",
            "net_port",
            std::to_string(FreeUdpPort())};
}

ServerProcess::ServerProcess(std::string program) : program_(std::move(program)) {}

// A std::thread that is still joinable ends the whole program when it is destroyed. stop() reaps a
// running child, and that joins the reader first.
ServerProcess::~ServerProcess() { stop(2000); }

bool ServerProcess::start(const std::string &directory, const std::vector<std::string> &args) {
    // One object runs one child at a time. Once reap() has set pid_ back to -1, start() may be
    // called again.
    if (pid_ > 0) return false;
    int in[2], out[2];
    if (pipe(in) != 0) return false;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    std::vector<std::string> argv = {program_};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The server must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Both output streams go into the same pipe, so the reader gets them as one text.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        // These failures happen after the fork, so start() still returns true. They show up later
        // as exit status 126 for the directory and 127 for a program that could not be executed.
        if (chdir(directory.c_str()) != 0) _exit(126);
        std::vector<char *> raw;
        for (std::string &s : argv) raw.push_back(s.data());
        raw.push_back(nullptr);
        execv(program_.c_str(), raw.data());
        // _exit skips the exit handlers and stdio buffers that the child inherited from the test
        // program; running them here would repeat the parent's work.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends. With out[1] still open here, the reader
    // would never see the end of the output and the join in reap() would hang.
    close(in[0]);
    close(out[1]);
    // Keeps these two ends out of programs executed later, such as a second server, which would
    // otherwise hold this child's stdin open.
    fcntl(in[1], F_SETFD, FD_CLOEXEC);
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    pid_ = pid;
    stdin_ = in[1];
    // Clears what a previous run left behind, so that status, killed() and the output describe the
    // new child only.
    status_ = -1;
    killed_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.clear();
    }
    // The reader thread takes over the descriptor and closes it when readLoop() ends.
    reader_ = std::thread([this, fd = out[0]] { readLoop(fd); });
    return true;
}

void ServerProcess::readLoop(int fd) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // Zero means that no process holds the write end any more, which is the normal end of the
        // loop.
        if (n <= 0) break;
        // The lock is taken after the blocking read and released at the end of each pass, so
        // output() and waitForOutput() are not held up while the server is silent.
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, n);
        changed_.notify_all();
    }
    close(fd);
}

void ServerProcess::command(const std::string &line) {
    // There is no stdin before the first start() or after the child was reaped; the line is
    // dropped then.
    if (stdin_ < 0) return;
    std::string text = line + "\n";
    // A process that has ended leaves a closed pipe; the write then just fails.
    signal(SIGPIPE, SIG_IGN);
    ssize_t ignored = write(stdin_, text.data(), text.size());
    (void)ignored;
}

bool ServerProcess::waitForOutput(const std::string &text, int timeoutMs, size_t from) {
    // The condition is tested before the first wait, so text that is already there succeeds at
    // once. Each test searches the collected output from byte from on, so text split over two
    // reads is found as well.
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return output_.size() >= from && output_.find(text, from) != std::string::npos; });
}

std::string ServerProcess::output() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
}

// Taken just before command(), this gives the from value that makes waitForOutput() ignore older
// output.
size_t ServerProcess::outputSize() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_.size();
}

uint16_t ServerProcess::boundPort(int timeoutMs) {
    // Every attempt prints its line; a failed one is followed by the socket's warning.
    const std::string line = "Opening IP socket: ", failed = "WARNING: UDP_OpenSocket";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t from = 0;
    for (;;) {
        std::string out = output();
        size_t at = out.find(line, from);
        size_t end = at == std::string::npos ? at : out.find('\n', at);
        // An attempt can be judged only by the line after it, so that line has to be complete too.
        // Until then next is npos and the loop polls again.
        size_t next = end == std::string::npos ? end : out.find('\n', end + 1);
        if (next != std::string::npos) {
            if (out.compare(end + 1, failed.size(), failed) != 0) {
                size_t colon = out.rfind(':', end);
                return colon != std::string::npos && colon > at ? (uint16_t)atoi(out.c_str() + colon + 1) : 0;
            }
            // Goes on behind the warning, so that the next search finds the following attempt and
            // not this one again.
            from = next;
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline || !running()) return 0;
        usleep(10000);
    }
}

// Returns true when no child is left, also when there was none. With WNOHANG a running child gives
// false at once; with 0 the call blocks until the child ends.
bool ServerProcess::reap(int options) {
    if (pid_ <= 0) return true;
    int raw = 0;
    pid_t r = waitpid(pid_, &raw, options);
    if (r != pid_) return false;
    status_ = ExitStatus(raw);
    pid_ = -1;
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    // The child's end closes its side of the pipe, so the reader drains the rest and finishes.
    // Joining here means the output is complete once reap() has returned true.
    if (reader_.joinable()) reader_.join();
    return true;
}

bool ServerProcess::running() { return pid_ > 0 && !reap(WNOHANG); }

int ServerProcess::wait(int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
        if (reap(WNOHANG)) break;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        usleep(10000);
    }
    return status_;
}

int ServerProcess::stop(int timeoutMs) {
    // A second stop(), or the destructor after a stop(), just gives the stored status again.
    if (pid_ <= 0) return status_;
    command("quit");
    if (wait(timeoutMs) != -1) return status_;
    killed_ = true;
    // The child has not been reaped yet, so its pid cannot have passed to another process. SIGKILL
    // cannot be caught, which lets the next call block without a time limit.
    kill(pid_, SIGKILL);
    reap(0);
    return status_;
}

}   // namespace wire
