// Tests of the log specification: the text syntax, the longest-prefix decision, the message
// filter and the choice between the environment value and the built-in default.
#include "platform/log_spec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::log::Level;
using platform::log::LevelFilter;
using platform::log::LogSpec;
using platform::log::parse_log_spec;
using platform::log::select_log_spec;

// The entries of a spec as text, in decision order, e.g. "a::b=warn,a=trace,*=debug".
std::string describe(const LogSpec& spec) {
    // The table is indexed by the numeric value of the level, so its order must follow LevelFilter
    // from off at 0 to trace at 5.
    static constexpr const char* kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
    std::string out;
    // Each named entry ends in a comma and the global one does not. A text such as "a=error,"
    // therefore means that there is no global level, which differs from a global "off".
    for (const auto& m : spec.modules()) {
        out += m.module + "=" + kNames[static_cast<int>(m.level)] + ",";
    }
    if (spec.global()) {
        out += std::string("*=") + kNames[static_cast<int>(*spec.global())];
    }
    return out;
}

TEST(LogSpecSyntax, ValidTexts) {
    struct Case {
        const char* text;
        const char* entries;
        bool filter;
    };
    const Case cases[] = {
        {"", "", false},
        {" , ,, ", "", false},
        {"info", "*=info", false},
        {"INFO", "*=info", false},
        {"Off", "*=off", false},
        {"tRaCe", "*=trace", false},
        {"libtarnwick::ipc", "libtarnwick::ipc=trace,", false},
        {"libtarnwick::ipc=", "libtarnwick::ipc=trace,", false},
        {"a=  Error ", "a=error,", false},
        {"  debug ,\ta::b=warn , ", "a::b=warn,*=debug", false},
        {"a=info,abc=debug,ab=error", "abc=debug,ab=error,a=info,", false},
        {"x=info,x=warn,debug,error", "x=warn,*=error", false},
        {"info,modül=trace", "modül=trace,*=info", false},
        {"debug/Started", "*=debug", true},
        {"debug/", "*=debug", true},
        {"/ab+c", "", true},
        {"debug/a{2,3}", "*=debug", true},
        // A long number that is no count nor reference is text to search for.
        {"debug/id 1234567890123456789012", "*=debug", true},
    };
    for (const auto& c : cases) {
        auto spec = parse_log_spec(c.text);
        ASSERT_TRUE(spec.ok()) << '"' << c.text << "\": " << spec.error().text;
        EXPECT_EQ(c.entries, describe(*spec)) << c.text;
        EXPECT_EQ(c.filter, spec->has_message_filter()) << c.text;
    }
}

TEST(LogSpecSyntax, InvalidTexts) {
    const char* cases[] = {
        "info,a=b=c",       // two "="
        "==",               // two "=" and nothing else
        "x/y/z",            // a third "/" piece
        "debug//",          // a third, empty, piece
        "a b",              // white space inside a word
        "info,a\tb",        // a tab inside a word
        "a b=info",         // white space in a module name
        "a =info",          // the module part is not trimmed
        "a=verbose",        // not a level name
        "a=in fo",          // not a level name either
        "=info",            // no module name
        "debug/(unclosed",  // bad regular expression
        "debug/[z-a]",      // bad range
        // Counts and back-references too long for the library to read safely.
        "debug/a{99999999999999999999}",
        "debug/a{1,99999999999999999999}",
        "debug/(a)\\99999999999999999999",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_log_spec(text).ok()) << '"' << text << '"';
    }
}

TEST(LogSpecSyntax, EveryErrorIsCollected) {
    // This holds four separate mistakes: white space in a word, two equals signs, an unknown level
    // and an unclosed group in the filter. Parsing must go on after each one, so that the user
    // sees them all in one message.
    auto spec = parse_log_spec("a b,info,c=d=e,x=loud/(");
    ASSERT_FALSE(spec.ok());
    const std::string& text = spec.error().text;
    EXPECT_THAT(text, testing::HasSubstr("\"a b\""));
    EXPECT_THAT(text, testing::HasSubstr("\"c=d=e\""));
    EXPECT_THAT(text, testing::HasSubstr("\"loud\""));
    EXPECT_THAT(text, testing::HasSubstr("message filter"));
}

TEST(LogSpecDecision, LongestMatchingPrefixDecides) {
    auto spec =
        parse_log_spec("warn,libtarnwick=info,libtarnwick::ipc=trace,libtarnwick::ipc::noisy=off");
    ASSERT_TRUE(spec.ok());
    struct Case {
        Level level;
        const char* target;
        bool want;
    };
    const Case cases[] = {
        {Level::trace, "libtarnwick::ipc::server", true},
        {Level::trace, "libtarnwick::ipc", true},
        {Level::error, "libtarnwick::ipc::noisy", false},
        {Level::error, "libtarnwick::ipc::noisy::deeper", false},
        {Level::info, "libtarnwick::common", true},
        {Level::debug, "libtarnwick::common", false},
        {Level::info, "libtarnwick", true},
        // A prefix of the text, not of path segments.
        {Level::info, "libtarnwickish", true},
        {Level::warn, "wmx_common::config", true},
        {Level::info, "wmx_common::config", false},
        {Level::error, "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.want, spec->enabled(c.level, c.target))
            << c.target << " at level " << static_cast<int>(c.level);
    }
}

TEST(LogSpecDecision, OffAndMissingGlobalLetNothingPass) {
    struct Case {
        const char* text;
        const char* target;
    };
    // The reasons differ: a global off, a named off, no entries at all, and a named entry that
    // does not match. Testing at error is enough, because it is the most severe level and the last
    // to be shut out.
    const Case cases[] = {
        {"off", "any"},
        {"off,a=off", "a::b"},
        {"", "any"},
        {"a=trace", "b"},  // no named entry matches and there is no global one
    };
    for (const auto& c : cases) {
        auto spec = parse_log_spec(c.text);
        ASSERT_TRUE(spec.ok()) << c.text;
        EXPECT_FALSE(spec->enabled(Level::error, c.target)) << c.text;
    }
    EXPECT_FALSE(LogSpec().enabled(Level::error, "any"));
}

TEST(LogSpecDecision, MessageFilterSearchesTheWholeText) {
    // The expression may match anywhere in the message, also after a line break, and it is
    // case-sensitive: "started ipc" fails where "Started ipc" passes.
    auto spec = parse_log_spec("trace/Start(ed|ing) ipc");
    ASSERT_TRUE(spec.ok());
    EXPECT_TRUE(spec->message_passes("Started ipc"));
    EXPECT_TRUE(spec->message_passes("now Starting ipc server"));
    EXPECT_TRUE(spec->message_passes("line one\nStarted ipc"));
    EXPECT_FALSE(spec->message_passes("Stopped ipc"));
    EXPECT_FALSE(spec->message_passes("started ipc"));
    // Without a filter every message passes, so the absence of a filter must not be treated as one
    // that matches nothing.
    EXPECT_TRUE(parse_log_spec("trace")->message_passes("anything"));
}

// What a selected spec lets through, checked against a few records.
struct Probe {
    // One record to try, given by its level and target, with the decision expected for it.
    Level level;
    const char* target;
    bool want;
};

// The built-in default: the service from debug up, the four libraries from warn up.
const std::vector<Probe> kDefaultProbes = {
    {Level::debug, "libtarnwick::ipc", true},
    {Level::trace, "libtarnwick::ipc", false},
    {Level::debug, "wmx_common::config", true},
    {Level::debug, "boost::beast::http", false},
    {Level::info, "boost::beast::websocket", false},
    {Level::warn, "boost::beast::http", true},
    {Level::info, "openssl", false},
    {Level::error, "openssl", true},
    {Level::info, "rtc_sctp::association", false},
    {Level::info, "rtc_media::peer", false},
    {Level::warn, "rtc_media", true},
};

TEST(LogSpecSelect, DefaultParsesToDebugWithFourWarnEntries) {
    auto spec = parse_log_spec(platform::log::kDefaultLogSpec);
    ASSERT_TRUE(spec.ok());
    // The global level is optional, and an empty optional never equals a level, so this also fails
    // if the default has no global entry.
    EXPECT_EQ(LevelFilter::debug, spec->global());
    ASSERT_EQ(4u, spec->modules().size());
    for (const auto& m : spec->modules()) {
        EXPECT_EQ(LevelFilter::warn, m.level) << m.module;
    }
    EXPECT_FALSE(spec->has_message_filter());
}

TEST(LogSpecSelect, EnvironmentValueOrDefault) {
    struct Case {
        std::optional<std::string> env;  // nullopt: unset
        std::vector<Probe> probes;
    };
    // A plain "info" replaces the default as a whole. The libraries now pass at info because their
    // warn entries are gone, while the service loses its debug records.
    const std::vector<Probe> info_probes = {
        {Level::debug, "libtarnwick::ipc", false}, {Level::info, "libtarnwick::ipc", true},
        {Level::info, "boost::beast::http", true}, {Level::info, "openssl", true},
        {Level::info, "rtc_sctp", true},           {Level::info, "rtc_media", true},
    };
    // A variable that is set but empty is a valid specification without entries, so not even
    // errors pass. It must not be confused with an unset variable, which selects the default.
    const std::vector<Probe> nothing = {
        {Level::error, "libtarnwick::ipc", false},
        {Level::error, "openssl", false},
    };
    // Only the ipc module and what lies below it gets trace; everything else follows the global
    // warn.
    const std::vector<Probe> ipc_trace = {
        {Level::trace, "libtarnwick::ipc", true},
        {Level::trace, "libtarnwick::ipc::connection", true},
        {Level::info, "libtarnwick::common", false},
        {Level::warn, "libtarnwick::common", true},
        {Level::warn, "boost::beast::http", true},
    };
    // One bad entry discards the whole value: "info,a=loud" gives the default and not a global
    // info, which the probe for service debug records would reveal. "loud" alone is no error, as a
    // bare word that is not a level names a module, which then gets trace while all other targets
    // get nothing.
    const Case cases[] = {
        {std::nullopt, kDefaultProbes},
        {"info", info_probes},
        {"", nothing},
        {"info,a=b=c", kDefaultProbes},
        {"x/y/z", kDefaultProbes},
        {"info,lib tarnwick=trace", kDefaultProbes},
        {"loud", {{Level::trace, "loud::x", true}, {Level::error, "other", false}}},
        {"info,a=loud", kDefaultProbes},
        {"info/(", kDefaultProbes},
        {"info\xff", kDefaultProbes},                 // not UTF-8
        {"info,\xc0\xaf=trace", kDefaultProbes},      // overlong form
        {"info,\xed\xa0\x80=trace", kDefaultProbes},  // surrogate
        {"info,ab\xe2\x82", kDefaultProbes},          // cut short
        {"warn,libtarnwick::ipc=trace", ipc_trace},
    };
    for (const auto& c : cases) {
        // The null pointer stands for an unset variable and is kept apart from a pointer to an
        // empty string.
        auto spec = select_log_spec(c.env ? c.env->c_str() : nullptr);
        // A malformed value still has to give a usable specification, so success is expected in
        // every case and only the probes tell which one was chosen.
        ASSERT_TRUE(spec.ok());
        for (const auto& p : c.probes) {
            EXPECT_EQ(p.want, spec->enabled(p.level, p.target))
                << "env " << (c.env ? '"' + *c.env + '"' : "unset") << ", " << p.target
                << " at level " << static_cast<int>(p.level);
        }
    }
}

TEST(LogSpecSelect, MessageFilterFromEnvironment) {
    auto spec = select_log_spec("debug/Started");
    ASSERT_TRUE(spec.ok());
    // Level and text are two separate checks, and a record needs both. A debug record with the
    // last message below passes the level check but is held back by the filter.
    EXPECT_TRUE(spec->enabled(Level::debug, "libtarnwick::ipc"));
    EXPECT_TRUE(spec->message_passes("Started ipc server"));
    EXPECT_FALSE(spec->message_passes("Username: someone"));
}

}  // namespace
