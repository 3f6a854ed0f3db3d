// A fatal error ends the process by abort, its one line already on standard error.
#include "platform/fatal.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(FatalDeathTest, WritesTheLineAndAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(platform::fatal("the store thread cannot start"),
                ::testing::KilledBySignal(SIGABRT), "^fatal: the store thread cannot start\n$");
}

}  // namespace
