/*
 * Gives tests a directory of their own, with helpers to fill it, read it back and compare two
 * states of it. TempDir takes its parent from TMPDIR, and TempRoot uses that by pointing TMPDIR at
 * its own directory until it is destroyed.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <stdlib.h>

TempDir::TempDir() {
    // TMPDIR when set, as the fuzzers do: a run can keep its files off a full or slow disk.
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/bromak-test-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters in a destructor.
    std::filesystem::remove_all(path_, ec);
}

TempRoot::TempRoot() {
    const char *old = getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (old) oldTmpdir_ = old;
    // root_ was built before this body ran, so it lies under the old TMPDIR.
    setenv("TMPDIR", root_.path().c_str(), 1);
}

TempRoot::~TempRoot() {
    if (hadTmpdir_)
        setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

std::string TempDir::write(const std::string &relative, const std::string &contents) const {
    std::filesystem::path p = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << contents;
    return p.string();
}

std::string TempDir::read(const std::string &relative) const {
    std::ifstream in(std::filesystem::path(path_) / relative, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDir::exists(const std::string &relative) const {
    return std::filesystem::exists(std::filesystem::path(path_) / relative);
}

TempDir::Tree TempDir::tree() const {
    Tree t;
    namespace fs = std::filesystem;
    for (auto it = fs::recursive_directory_iterator(path_); it != fs::recursive_directory_iterator(); ++it) {
        std::string relative = fs::relative(it->path(), path_).string();
        // Tested first because is_regular_file follows links and would record a link to a file
        // with that file's contents.
        if (it->is_symlink()) {
            t[relative] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            t[relative] = read(relative);
        }
    }
    return t;
}

// From {a:1, b:1} to {b:2, c:1} this gives "- a", "~ b", "+ c": removals and changes in path
// order, then additions.
std::string TempDir::Changes(const Tree &before, const Tree &after) {
    std::string out;
    for (const auto &b : before) {
        auto a = after.find(b.first);
        if (a == after.end())
            out += "- " + b.first + "\n";
        else if (a->second != b.second)
            out += "~ " + b.first + "\n";
    }
    for (const auto &a : after) {
        if (!before.count(a.first)) out += "+ " + a.first + "\n";
    }
    return out;
}
