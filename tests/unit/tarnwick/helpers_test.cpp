// The small services: UUID text, user-name fallbacks, the app-name test, epoch milliseconds,
// the asynchronous sleep and the text helpers.
#include "common/helpers.hpp"

#include <chrono>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/fake_system.hpp"

namespace {

using namespace std::chrono_literals;

// The sixteen bytes print in the order given, two digits each, in groups of 4, 2, 2, 2 and 6
// bytes. The second half starts at 0xF0 so that letters appear and would show up if they were
// printed in upper case.
TEST(Uuid, TextHasTheHyphenatedLowerCaseForm) {
    const tarnwick::Uuid uuid{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87};
    EXPECT_EQ(tarnwick::uuid_to_string(uuid), "01234567-89ab-cdef-f0e1-d2c3b4a59687");
}

TEST(Uuid, FreshOnesAreVersionFourAndDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = tarnwick::uuid_to_string(tarnwick::new_v4_uuid());
        // An assertion, not an expectation, because the checks below index up to position 23 and
        // would read past the end of a shorter text.
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[8], '-');
        EXPECT_EQ(text[13], '-');
        EXPECT_EQ(text[18], '-');
        EXPECT_EQ(text[23], '-');
        EXPECT_EQ(text[14], '4');                                          // version
        // The variant sits in the top two bits of the ninth byte, which must be 10, so the first
        // digit of the fourth group can be 8, 9, a or b.
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);  // variant
        seen.insert(text);
    }
    // The set drops repeats, so a size of 50 means that no two texts were equal.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(UserName, FallsBackToUnknown) {
    struct Case {
        platform::Result<std::string> user;
        std::string expected;
    };
    // A failed lookup, an empty name and a name that is not valid UTF-8 (0xff can't occur in
    // UTF-8) end in the same fallback text.
    const Case cases[] = {
        {std::string("alice"), "alice"},
        {platform::Error{"no entry"}, "Unknown"},
        {std::string(""), "Unknown"},
        {std::string("bad\xff"), "Unknown"},
    };
    for (const auto& c : cases) {
        test_support::FakeSystem system;
        system.user = c.user;
        EXPECT_EQ(tarnwick::get_user_name(system), c.expected);
    }
}

// The comparison is case-sensitive and trims nothing: one lower-case letter or a trailing space
// already makes the name a custom one.
TEST(AppName, OnlyTheExactProductNameIsNotCustom) {
    EXPECT_FALSE(tarnwick::is_custom_app_name("Corvex"));
    EXPECT_TRUE(tarnwick::is_custom_app_name("corvex"));
    EXPECT_TRUE(tarnwick::is_custom_app_name("Corvex "));
    EXPECT_TRUE(tarnwick::is_custom_app_name("Acme Desk"));
}

TEST(EpochMillis, TruncatesAndStopsAtTheEpoch) {
    using std::chrono::system_clock;
    const auto at = [](std::chrono::nanoseconds since) {
        return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since));
    };
    // 1,999,900 ns is 1.9999 ms, which must count as 1 and not round up to 2.
    EXPECT_EQ(tarnwick::epoch_millis(at(1'700'000'000s + 1'999'900ns)), 1'700'000'000'001u);
    EXPECT_EQ(tarnwick::epoch_millis(at(0ns)), 0u);
    // The result is unsigned, so a time before the epoch has to become 0 instead of wrapping to a
    // huge number.
    EXPECT_EQ(tarnwick::epoch_millis(at(-5s)), 0u);
}

TEST(SleepSecs, SleepsOnTheRuntimeTimer) {
    boost::asio::io_context ctx;
    const auto started = std::chrono::steady_clock::now();
    // The coroutine makes progress inside run(), which returns once no work is left, so the time
    // measured around it covers the whole sleep.
    boost::asio::co_spawn(ctx, tarnwick::sleep_secs(0.05f), boost::asio::detached);
    ctx.run();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
}

// The suite name ends in DeathTest so that googletest runs it ahead of the ordinary suites.
TEST(SleepSecsDeathTest, RefusesDurationsThatAreNone) {
    // 1e30f is finite but far too many seconds for the clock's duration type, so a check for NaN
    // and infinity alone would let it through.
    for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), 1e30f}) {
        EXPECT_DEATH(
            {
                boost::asio::io_context ctx;
                boost::asio::co_spawn(ctx, tarnwick::sleep_secs(bad), boost::asio::detached);
                ctx.run();
            },
            "no valid duration");
    }
}

TEST(TextHelpers, FormatBoolAndUtf8) {
    EXPECT_EQ(tarnwick::format_bool(true), "true");
    EXPECT_EQ(tarnwick::format_bool(false), "false");
    // The bytes c3 a9 form one complete character; the next case cuts it after its lead byte,
    // which makes the whole text invalid.
    EXPECT_EQ(tarnwick::as_utf8_str("h\xc3\xa9"), std::optional<std::string>("h\xc3\xa9"));
    EXPECT_EQ(tarnwick::as_utf8_str("h\xc3"), std::nullopt);
}

}  // namespace
