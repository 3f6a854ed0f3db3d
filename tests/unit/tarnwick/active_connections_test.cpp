// The active-connection list.
#include "ipc/active_connections.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// The free function takes no list, so the zero holds only while nothing else in this process has
// added a video connection.
TEST(ActiveConnections, TheServiceStartsWithNone) {
    EXPECT_EQ(tarnwick::ipc::count_video_connections(), 0u);
}

TEST(ActiveConnections, CountsOnlyVideoConnections) {
    // A local list, filled by the four calls below.
    tarnwick::ipc::ActiveConnections connections;
    connections.add({0, std::nullopt, std::nullopt});
    connections.add({1, std::string("profile"), std::nullopt});
    connections.add({0, std::string("profile"), std::nullopt});
    connections.add({2, std::nullopt, std::nullopt});
    EXPECT_EQ(connections.count_video_connections(), 2u);
}

}  // namespace
