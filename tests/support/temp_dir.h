// A temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include <map>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    // Writes a file below the directory, creating the directories on the way.
    std::string write(const std::string &relative, const std::string &contents) const;
    std::string read(const std::string &relative) const;
    bool exists(const std::string &relative) const;
    // Every file and symbolic link below the directory by relative path: a file's contents,
    // a link's "-> target". Directories show through what they hold.
    using Tree = std::map<std::string, std::string>;
    Tree tree() const;
    // What differs from before to after, one line each: "+ added", "- removed", "~ changed".
    static std::string Changes(const Tree &before, const Tree &after);

private:
    std::string path_;
};

// For its lifetime, temporary directories made in this process and the processes it
// starts (a death test's child, which never runs its destructors) go below one that this
// object removes.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

private:
    TempDir root_;
    bool hadTmpdir_;
    std::string oldTmpdir_;
};
