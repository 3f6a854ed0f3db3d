// The request handler's pure helpers: the key fingerprint text and the launch kind read from the
// first argument.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "common/launch.hpp"
#include "ipc/handler.hpp"

namespace tarnwick {
namespace {

TEST(FormatFingerprint, GroupsFourHexDigitsBySingleSpaces) {
    struct Case {
        ipc::Bytes key;
        std::string text;
    };
    // A group is two bytes, so four digits; an odd last byte leaves a group of two digits, as in
    // "0123 45", and no space follows the last group. Leading zeros are kept, and an empty key
    // gives an empty text.
    const Case cases[] = {
        {{}, ""},
        {{0x0a}, "0a"},
        {{0x00, 0xff}, "00ff"},
        {{0x01, 0x23, 0x45}, "0123 45"},
        {{0xde, 0xad, 0xbe, 0xef}, "dead beef"},
        {{0xde, 0xad, 0xbe, 0xef, 0x00}, "dead beef 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc::format_fingerprint(c.key), c.text);
    }
}

TEST(FormatFingerprint, DevicePublicKeyGivesSixteenGroups) {
    ipc::Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        // The conversion keeps the low eight bits: i = 7 gives 259, stored as 3.
        key[i] = static_cast<std::uint8_t>(i * 37);
    }
    const auto text = ipc::format_fingerprint(key);
    // 32 bytes give 64 digits in 16 groups with 15 spaces between them, 79 characters in total. A
    // group and its space take five characters, so the spaces fall at 4, 9 and on to 74.
    ASSERT_EQ(text.size(), 79U);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 5 == 4) {
            EXPECT_EQ(text[i], ' ') << i;
        } else {
            EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) &&
                        !std::isupper(static_cast<unsigned char>(text[i])))
                << i;
        }
    }
}

TEST(LaunchKind, FirstArgumentDecides) {
    struct Case {
        std::optional<std::string_view> first;
        bool server;
        bool plain;
    };
    // The two answers are not opposites: --Server, --help and a bare -- are neither. The match
    // with --server is exact in case and length, and an argument that does not start with two
    // dashes counts as a plain launch, as does a missing one.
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
