// A client bromak process (its window on a private X display) against a hostile server of
// the test's own (wire::ServerPeer): download names cut to the client's own files,
// archives that carry start-up scripts, and server settings that would leave the client
// without its user interface. The whole file tree of the client's root is compared
// before and after.
#include "tests/client/client_harness.h"
#include "tests/server/wire/server_process.h"
#include "tests/server/wire/wire_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"
#include "zipwriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>

namespace {

long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool EndsWith(const std::string &s, const std::string &end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The files a client writes of its own accord: the configuration of a game directory,
// its server list cache.
bool ClientsOwnFile(const std::string &relative) {
    return EndsWith(relative, "/vzconfig.cfg") || relative == "servercache.dat" ||
           EndsWith(relative, "/servercache.dat");
}

// The changes between two trees, leaving out the client's own files.
std::string ForeignChanges(const TempDir::Tree &before, const TempDir::Tree &after) {
    TempDir::Tree b, a;
    for (const auto &e : before)
        if (!ClientsOwnFile(e.first)) b.insert(e);
    for (const auto &e : after)
        if (!ClientsOwnFile(e.first)) a.insert(e);
    return TempDir::Changes(b, a);
}

std::string Zip(const std::vector<std::pair<std::string, std::string>> &entries) {
    zipwriter::ZipWriter zip;
    for (const auto &e : entries) zip.add(e.first, e.second);
    return zip.build();
}

class HostileServerFiles : public ::testing::Test {
protected:
    XDisplay display;   // the client process opens its window here
    wire::ServerPeer server;
    wire::ServerProcess client;

    void SetUp() override {
        if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
        ASSERT_TRUE(display.Start());
    }

    // root/basevz with default.cfg, a copy of the test client game module (a file a
    // hostile download aims at) and the user-interface module.
    static void Prepare(const std::string &root) {
        wire::PrepareGameDirectory(root, {CGAME_MODULE});
        ClientTest_InstallUIModule(root);
    }

    // A client with root as its base and home path; it connects to the hostile server
    // unless told not to.
    bool StartClient(const std::string &root, bool connect = true, const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = wire::ClientArgs(root);
        args.insert(args.end(), more.begin(), more.end());
        if (connect) {
            args.push_back("+connect");
            args.push_back("127.0.0.1:" + std::to_string(server.port()));
        }
        return client.start(root, args);
    }

    // Serves each archive the client asks for ("download NAME") from served, until the
    // client sends "donedl" (true) or prints stop (false) or the time runs out (false).
    bool ServeDownloads(const std::map<std::string, std::string> &served, const std::string &stop, int timeoutMs,
                        size_t outputFrom = 0) {
        size_t next = 0;
        long long end = NowMs() + timeoutMs;
        while (NowMs() < end) {
            server.pump(50);
            for (; next < server.commands().size(); next++) {
                const std::string &c = server.commands()[next];
                if (c == "donedl") return true;
                if (c.compare(0, 9, "download ") != 0) continue;
                auto it = served.find(c.substr(9));
                std::string data = it == served.end() ? std::string() : it->second;
                wire::Message m = server.beginMessage();
                server.writeDownloadBlock(m, 0, data);
                if (!data.empty()) server.writeDownloadBlock(m, 1, "");
                server.transmit(m);
            }
            if (!stop.empty() && client.output().find(stop, outputFrom) != std::string::npos) return false;
        }
        return false;
    }
    std::string Output() { return "--- client:\n" + client.output(); }
    // Waits until one of the texts shows in the client's output at or after from.
    bool WaitForAny(const std::vector<std::string> &texts, int timeoutMs, size_t from) {
        long long end = NowMs() + timeoutMs;
        do {
            for (const std::string &t : texts)
                if (client.output().find(t, from) != std::string::npos) return true;
            server.pump(20);
        } while (NowMs() < end);
        return false;
    }
};

// ---------------------------------------------------------------- download names

// The server references an archive whose name, with the client's home path in front,
// reaches exactly 255 characters at the end of a file of the client's own; cut there, the
// write and the rename would replace that file. The client refuses such a name and
// writes nothing; the level loads on without it.
TEST_F(HostileServerFiles, ADownloadNameCutToAFileOfTheClientsIsRefusedAndNothingIsWritten) {
    struct Case {
        const char *what;
        std::string target;   // the client's file, relative to its root
        bool longRoot;        // a root so long that a plain name reaches the limit
    } cases[] = {
        {"the client game module, through ./ parts", "basevz/cgamex86.so", false},
        {"the user's configuration, through a long home path", "basevz/vzconfig.cfg", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The root: a directory below the temporary one, its length chosen so that the
        // name below reaches the 255th character exactly.
        size_t rootLength = c.longRoot ? 255 - 1 - c.target.size() : dir.path().size() + 2;
        if ((255 - 1 - rootLength - c.target.size()) % 2) rootLength++;   // "./" parts come in pairs
        std::string root = dir.path() + "/" + std::string(rootLength - dir.path().size() - 1, 'h');
        mkdir(root.c_str(), 0777);
        const std::string rootName = root.substr(dir.path().size() + 1);
        Prepare(root);
        if (c.target == "basevz/vzconfig.cfg")
            dir.write(rootName + "/" + c.target, "// the user's own\nseta name \"Owner\"\n");
        // name = the target's directory, "./" parts, the target's file.
        std::string name = c.target.substr(c.target.find('/') + 1);
        while (root.size() + 1 + strlen("basevz/") + name.size() < 255) name = "./" + name;
        name = "basevz/" + name;
        ASSERT_EQ(root.size() + 1 + name.size(), 255u) << name;
        name += "-served";   // the server's name goes on past the cut, then ".pkx"
        const std::string payload = "#!/bin/sh\necho served code ran\n";

        TempDir::Tree before = dir.tree();
        ASSERT_TRUE(StartClient(root)) << Output();
        ASSERT_TRUE(server.acceptClient(20000)) << Output();
        server.sendGamestate(
            {{0, "\\mapname\\nomap\\sv_hostname\\hostile"},
             {1, "\\sv_serverid\\7\\sv_pure\\0\\sv_referencedPaks\\123456789 \\sv_referencedPakNames\\" + name}});
        ServeDownloads({{name + ".pkx", payload}}, "cgame: init map nomap", 20000);
        EXPECT_TRUE(client.waitForOutput("WARNING: server names an unsafe archive " + name + "; ignored", 1000))
            << Output();
        EXPECT_TRUE(client.waitForOutput("cgame: init map nomap", 5000)) << Output();
        EXPECT_EQ(client.stop(), 0) << Output();

        TempDir::Tree after = dir.tree();
        EXPECT_EQ(ForeignChanges(before, after), "") << Output();
        for (const auto &e : after) EXPECT_EQ(e.second.find("served code ran"), std::string::npos) << e.first;
        EXPECT_EQ(client.output().find("writing to:"), std::string::npos) << Output();
    }
}

// ---------------------------------------------------------------- start-up scripts

// The server has the client download two archives: one for the base game holding all
// three start-up scripts, one for another game directory holding its vzconfig.cfg; then it
// switches the client's game directory to the latter. The scripts of neither run, at the
// game change or at the client's next start, and the user's configuration takes nothing
// of what they set; the user's own autoexec.cfg still runs.
TEST_F(HostileServerFiles, ScriptsFromDownloadedArchivesRunNeitherAtTheGameChangeNorAtTheNextStart) {
    TempDir dir;
    const std::string root = dir.path();
    Prepare(root);
    dir.write("basevz/autoexec.cfg", "echo autoexec: the user's own\n");
    const std::string script = "echo served script ran\nbind F1 quit\nseta cl_servedmark 1\nset rconPassword pwned\n";
    const std::string base = Zip(
        {{"default.cfg", script}, {"vzconfig.cfg", script}, {"autoexec.cfg", script}, {"scripts/served.txt", "data"}});
    const std::string mod = Zip({{"vzconfig.cfg", script}, {"default.cfg", script}});
    TempDir::Tree before = dir.tree();

    ASSERT_TRUE(StartClient(root, true, {"+set", "rconPassword", "mine"})) << Output();
    ASSERT_TRUE(server.acceptClient(20000)) << Output();
    server.sendGamestate({{0, "\\mapname\\nomap"},
                          {1, "\\sv_serverid\\7\\sv_pure\\0\\sv_referencedPaks\\111 222 "
                              "\\sv_referencedPakNames\\basevz/zzserved othermod/served"}});
    ASSERT_TRUE(ServeDownloads({{"basevz/zzserved.pkx", base}, {"othermod/served.pkx", mod}}, "ERROR", 20000))
        << Output();
    size_t mark = client.output().size();
    server.sendGamestate({{0, "\\mapname\\nomap"}, {1, "\\sv_serverid\\8\\sv_pure\\0\\fs_game\\othermod"}});
    EXPECT_TRUE(WaitForAny({"execing vzconfig.cfg", "couldn't exec vzconfig.cfg"}, 10000, mark)) << Output();
    EXPECT_TRUE(WaitForAny({"cgame: init map nomap"}, 10000, mark)) << Output();
    mark = client.output().size();
    client.command("rconPassword");
    EXPECT_TRUE(client.waitForOutput("\"rconPassword\" is:\"mine\"", 5000, mark)) << Output();
    EXPECT_EQ(client.output().find("served script ran"), std::string::npos) << Output();
    EXPECT_EQ(client.stop(), 0) << Output();

    // The next start, in the base game with the downloaded archive on its search path.
    ASSERT_TRUE(StartClient(root, false)) << Output();
    ASSERT_TRUE(client.waitForOutput("autoexec: the user's own", 20000)) << Output();
    ASSERT_TRUE(client.waitForOutput("--- Common Initialization Complete ---", 20000)) << Output();
    EXPECT_EQ(client.output().find("served script ran"), std::string::npos) << Output();
    EXPECT_EQ(client.stop(), 0) << Output();

    TempDir::Tree after = dir.tree();
    EXPECT_EQ(ForeignChanges(before, after), "+ basevz/zzserved.pkx\n+ basevz/zzserved.pkx.downloaded\n"
                                             "+ othermod/served.pkx\n+ othermod/served.pkx.downloaded\n");
    EXPECT_EQ(after["basevz/zzserved.pkx"], base);
    EXPECT_EQ(after["othermod/served.pkx"], mod);
    for (const auto &e : after) {
        if (!ClientsOwnFile(e.first)) continue;
        EXPECT_EQ(e.second.find("servedmark"), std::string::npos) << e.first << ":\n" << e.second;
        EXPECT_EQ(e.second.find("quit"), std::string::npos) << e.first << ":\n" << e.second;
    }
}

// ---------------------------------------------------------------- server settings

// Game directories and archive lists a server sets on its client: a directory with no
// modules of its own, names that are not one plain directory name, a pure list of
// archives the client does not have. The client refuses the names, takes its modules from
// the base game, or ends the connection with a message; never the program. (A client
// process for each: errors in quick succession end a program by design.)
TEST_F(HostileServerFiles, ServerSettingsEndTheConnectionAtMostNeverTheProgram) {
    struct Case {
        const char *what;
        std::string systeminfo;
        std::vector<std::string> shown;   // in this order
    } cases[] = {
        {"a game directory without modules",
         "\\fs_game\\nosuchmod",
         {"/nosuchmod\n", "Loading dll file ui.", "uifixture: init", "cgame: init map nomap"}},
        {"the roots themselves", "\\fs_game\\.", {"WARNING: server game directory . refused", "cgame: init map nomap"}},
        {"a name with a blank",
         "\\fs_game\\a b",
         {"WARNING: server game directory a b refused", "cgame: init map nomap"}},
        {"a name of 300 characters",
         "\\fs_game\\" + std::string(300, 'm'),
         {"WARNING: server game directory " + std::string(300, 'm') + " refused", "cgame: init map nomap"}},
        {"a pure list of archives the client lacks",
         "\\sv_pure\\1\\sv_paks\\12345 \\sv_pakNames\\absent ",
         {"ERROR: VM_Create on UI failed", "uifixture: init"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string root = dir.path();
        Prepare(root);
        TempDir::Tree before = dir.tree();
        ASSERT_TRUE(StartClient(root)) << Output();
        ASSERT_TRUE(server.acceptClient(20000)) << Output();
        size_t mark = client.output().size();
        std::string pure = c.systeminfo.find("sv_pure") == std::string::npos ? "\\sv_pure\\0" : "";
        server.sendGamestate({{0, "\\mapname\\nomap"}, {1, "\\sv_serverid\\9" + pure + c.systeminfo}});
        size_t at = mark;
        for (const std::string &text : c.shown) {
            ASSERT_TRUE(client.waitForOutput(text, 10000, at)) << text << "\n" << Output().substr(mark);
            at = client.output().find(text, at) + text.size();
        }
        if (c.shown[0].find("ERROR") == std::string::npos) {
            EXPECT_EQ(client.output().find("ERROR", mark), std::string::npos) << Output().substr(mark);
        }
        EXPECT_TRUE(client.running()) << Output().substr(mark);
        EXPECT_EQ(client.stop(), 0) << Output().substr(mark);
        EXPECT_EQ(ForeignChanges(before, dir.tree()), "");
    }
}

}   // namespace
