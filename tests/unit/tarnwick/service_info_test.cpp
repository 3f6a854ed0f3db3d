/*
 * Checks that the version line begins with "corvex-service ", trailing space included.
 */
#include "service_info.hpp"

#include <gtest/gtest.h>

TEST(ServiceInfo, VersionLineNamesTheExecutable) {
    EXPECT_EQ(0u, tarnwick::version_line().rfind("corvex-service ", 0));
}
