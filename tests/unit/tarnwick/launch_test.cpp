// The launch kind read from the first argument: the server, a plain launch, or neither.
#include "common/launch.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {
namespace {

// The exact, case-sensitive "--server" is the server. A missing argument, or one that does not
// begin with two dashes, is a plain launch, so a lone "-" still counts as plain. "--Server" and
// "--server " with its trailing space are neither.
TEST(LaunchKind, FirstArgumentDecides) {
    struct Case {
        std::optional<std::string_view> first;
        bool server;
        bool plain;
    };
    const Case cases[] = {
        {std::nullopt, false, true}, {"", false, true},          {"-", false, true},
        {"x", false, true},          {"server", false, true},    {"-server", false, true},
        {"--server", true, false},   {"--Server", false, false}, {"--server-x", false, false},
        {"--help", false, false},    {"--", false, false},       {"--server ", false, false},
        {"\xff\xfe", false, true},
    };
    for (const auto& c : cases) {
        const std::string shown(c.first.value_or("<none>"));
        EXPECT_EQ(common::first_arg_is_server(c.first), c.server) << shown;
        EXPECT_EQ(common::first_arg_is_plain_launch(c.first), c.plain) << shown;
    }
}

}  // namespace
}  // namespace tarnwick
