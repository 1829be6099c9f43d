// Compiled into every test program that links the file system's harness: each case ends
// with the file system stopped, so the next finds none of its handles, lists or paths.
#include <gtest/gtest.h>

#include "tests/support/filesystem_harness.h"

namespace {
class StopFileSystemAfterEachCase : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { CoreTest_StopFileSystem(); }
};
const bool stopFileSystemInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopFileSystemAfterEachCase);
    return true;
}();
}   // namespace
