// A private X server for one test process, and the X test tool that plays the user on it.
//
//   XDisplay x;
//   if (!XDisplay::Available()) GTEST_SKIP() << "no Xvfb";
//   ASSERT_TRUE(x.Start());        // Xvfb on a free display; DISPLAY points at it
//   XDisplay::Tool({"type", "echo hi"});   // xdotool on that display; its exit status
//
// The server ends with the object, and DISPLAY is set back to what it was before Start. Tests running side by side each get their own display
// (Xvfb picks a free number and reports it through -displayfd).
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

class XDisplay {
public:
    XDisplay() = default;
    ~XDisplay();
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;

    static bool Available();                            // Xvfb is installed
    static bool ToolAvailable();                        // xdotool is installed
    bool Start(int width = 640, int height = 480);      // false when no server would start
    const std::string &name() const { return name_; }   // ":N"

    // Runs xdotool with these arguments on the current DISPLAY and waits for it.
    static int Tool(const std::vector<std::string> &args);

private:
    pid_t server_ = -1;
    int pipe_ = -1;   // the server's report pipe, read end
    std::string name_;
    bool replacedDisplay_ = false;   // DISPLAY was set before Start
    std::string previousDisplay_;    // and held this
};
