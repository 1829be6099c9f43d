// A real bromak process for tests of the server: started as a child in a game
// directory, its console output collected, console lines sent to it, stopped with quit
// (killed when it does not exit in time).
//
//   TempDir dir;
//   wire::PrepareGameDirectory(dir.path());          // basevz/default.cfg, the test module
//   dir.write("basevz/maps/box.bsp", ...);           // maps from tools/mapwriter
//   uint16_t port = wire::FreeUdpPort();
//   wire::ServerProcess server;
//   ASSERT_TRUE(server.start(dir.path(), wire::DedicatedArgs(dir.path(), port, "box")));
//   ASSERT_TRUE(server.waitForOutput("fixture: init", 10000)) << server.output();
//   wire::Client client(server.boundPort(1000));       // the port it really opened
//   server.command("status");                         // one console line on its stdin
//   EXPECT_EQ(server.stop(), 0);                       // "quit", then the exit status
//
// Output is stdout and stderr together. stop() returns the exit status, or 128 + the
// signal when the process ended by one (also when it had to be killed: killed() says so).
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wire {

// The bromak program and the test main game module of this build tree.
std::string ProgramPath();
std::string TestModulePath();

// Makes root/basevz with the engine's default.cfg and the given native modules copied in
// under their own file names (by default the test main game module).
void PrepareGameDirectory(const std::string &root, const std::vector<std::string> &modules = {TestModulePath()});

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort();

// dedicated 1, address 127.0.0.1 and the port, base and home paths at root, native game
// modules (vm_game 0), and "+map map" when a map is given.
std::vector<std::string> DedicatedArgs(const std::string &root, uint16_t port, const std::string &map = "");

// A client with base and home paths at root, native client modules (vm_cgame and vm_ui 0)
// loaded without the question, in a window, downloads allowed, address 127.0.0.1 and a
// free port.
std::vector<std::string> ClientArgs(const std::string &root);

class ServerProcess {
public:
    explicit ServerProcess(std::string program = ProgramPath());
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool start(const std::string &directory, const std::vector<std::string> &args);
    void command(const std::string &line);
    // Waits until text appears in the output at or after byte from.
    bool waitForOutput(const std::string &text, int timeoutMs, size_t from = 0);
    std::string output() const;
    size_t outputSize() const;
    // The UDP port the server opened, from its "Opening IP socket: ADDRESS:PORT" line (it
    // takes the next port when the one asked for is busy); 0 when none shows in time.
    uint16_t boundPort(int timeoutMs);
    bool running();
    // Waits for the process to end by itself; -1 when it is still running then.
    int wait(int timeoutMs);
    // "quit", wait, kill after the time; the exit status as described above.
    int stop(int timeoutMs = 5000);
    bool killed() const { return killed_; }
    pid_t pid() const { return pid_; }

private:
    void readLoop(int fd);
    bool reap(int options);

    std::string program_;
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
    bool killed_ = false;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
};

}   // namespace wire
