// <regex> for the tests. GCC 12's sanitizer build reports maybe-uninitialized inside the
// standard library's own regex and std::function code; that report is the library's, and is
// silenced here only, so that the tests' own code keeps every warning.
#pragma once
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <functional>
#include <regex>
#pragma GCC diagnostic pop
