#include <gtest/gtest.h>
#include "tests/shared/test_stubs.h"
