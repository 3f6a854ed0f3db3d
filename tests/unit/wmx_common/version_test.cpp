/*
 * Counts the dots in the version text and expects exactly two.
 */
#include "wmx_common/version.hpp"

#include <gtest/gtest.h>

TEST(Version, IsDottedTriple) {
    const auto v = wmx_common::version();
    EXPECT_EQ(2, std::count(v.begin(), v.end(), '.')) << v;
}
