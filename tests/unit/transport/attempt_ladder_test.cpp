// The ladder of TLS attempts on both roads without a network: what each road's table makes of a
// failed attempt, side by side, and the HTTPS proxy road climbed from a script of outcomes (the
// WebSocket road is climbed in websocket_connect_test).
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "attempt_script.hpp"
#include "platform/log.hpp"
#include "transport/https_proxy.hpp"
#include "transport/tls/attempt_ladder.hpp"
#include "transport/websocket_connect.hpp"

namespace {

namespace asio = boost::asio;
using transport::AttemptFailure;
using transport::TlsAttemptState;
using transport::TlsFallback;
using transport::TlsType;

constexpr auto P = TlsType::PortableTls;
constexpr auto N = TlsType::NativeTls;
constexpr auto Plain = TlsType::Plain;

TlsAttemptState state(TlsType type, int accept, int initial, bool cached) {
    return TlsAttemptState{type, static_cast<std::uint8_t>(accept),
                           static_cast<std::uint8_t>(initial), cached};
}

TEST(TlsLadderTest, EachRoadsTableDecidesWhatFollowsAFailure) {
    using F = TlsFallback;
    const struct {
        const char* name;
        TlsAttemptState failed;
        bool certificate;
        bool final;
        TlsFallback websocket;
        TlsFallback proxy;
    } cases[] = {
        {"portable, refused under 2", state(P, 2, 2, false), true, false, F::accepting_invalid,
         F::accepting_invalid},
        {"portable, refused under 2, cached", state(P, 2, 2, true), true, false,
         F::accepting_invalid, F::accepting_invalid},
        {"portable, other failure under 2", state(P, 2, 2, false), false, false, F::platform,
         F::platform},
        {"portable accepting fails", state(P, 1, 2, false), true, false, F::platform, F::platform},
        {"portable, refused under 0", state(P, 0, 0, false), true, false, F::platform, F::platform},
        {"cached portable fails", state(P, 0, 0, true), true, false, F::report_error,
         F::report_error},
        {"cached portable accepting fails", state(P, 1, 1, true), false, false, F::report_error,
         F::report_error},
        {"cached portable, other failure under 2", state(P, 2, 2, true), false, false,
         F::report_error, F::report_error},
        // The platform stack is tried again accepting invalid certificates on the WebSocket
        // road alone; on the proxy road its failure ends the connect without a log line.
        {"native, refused under 2", state(N, 2, 2, false), true, false, F::accepting_invalid,
         F::none},
        {"cached native, refused under 2", state(N, 2, 2, true), true, false, F::accepting_invalid,
         F::none},
        {"native, other failure under 2", state(N, 2, 2, false), false, false, F::report_error,
         F::none},
        {"native accepting fails", state(N, 1, 2, false), true, false, F::report_error, F::none},
        {"cached native fails", state(N, 0, 0, true), true, false, F::report_error, F::none},
        {"plain fails", state(Plain, 0, 0, true), false, false, F::report_error, F::none},
        // No connection, or out of time: the end on either road, whatever the rest says.
        {"portable, final", state(P, 2, 2, false), true, true, F::none, F::none},
        {"native, final", state(N, 2, 2, false), true, true, F::none, F::none},
        {"cached portable, final", state(P, 0, 0, true), false, true, F::none, F::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AttemptFailure failure{platform::Error{}, c.final, c.certificate};
        EXPECT_EQ(
            transport::next_tls_step(transport::websocket_tls_road().steps, c.failed, failure),
            c.websocket);
        EXPECT_EQ(
            transport::next_tls_step(transport::https_proxy_tls_road().steps, c.failed, failure),
            c.proxy);
    }
}

TEST(TlsLadderTest, AFallbackSetsTheStackAndAcceptValueOfTheNextAttempt) {
    const struct {
        const char* name;
        TlsAttemptState failed;
        TlsFallback next;
        TlsAttemptState expected;
    } cases[] = {
        {"accepting after portable", state(P, 2, 2, false), TlsFallback::accepting_invalid,
         state(P, 1, 2, false)},
        {"accepting after native", state(N, 2, 2, true), TlsFallback::accepting_invalid,
         state(N, 1, 2, true)},
        {"platform after portable verifying", state(P, 2, 2, false), TlsFallback::platform,
         state(N, 2, 2, false)},
        {"platform after portable accepting", state(P, 1, 2, false), TlsFallback::platform,
         state(N, 2, 2, false)},
        {"platform under 0", state(P, 0, 0, false), TlsFallback::platform, state(N, 0, 0, false)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto next = transport::tls_attempt_after(c.failed, c.next);
        EXPECT_EQ(next.tls_type, c.expected.tls_type);
        EXPECT_EQ(next.accept_invalid_cert, c.expected.accept_invalid_cert);
        EXPECT_EQ(next.initial_accept_invalid_cert, c.expected.initial_accept_invalid_cert);
        EXPECT_EQ(next.type_cached, c.expected.type_cached);
    }
}

// The proxy road climbed with each attempt's outcome taken from a script.
using attempt_script::Outcome;
using attempt_script::Tried;

attempt_script::Run climb_proxy_road(TlsAttemptState first, std::deque<Outcome> script) {
    const char* url = "https://proxy.test:3129";
    asio::io_context io;
    attempt_script::Run run;
    const transport::TlsAttemptRun attempt =
        [&](const TlsAttemptState& s) -> asio::awaitable<std::optional<AttemptFailure>> {
        EXPECT_EQ(s.initial_accept_invalid_cert, first.initial_accept_invalid_cert);
        EXPECT_EQ(s.type_cached, first.type_cached);
        co_return attempt_script::next(run, script, s);
    };
    const transport::TlsRemember remember = [&](std::string_view u, TlsType type,
                                                std::uint8_t accept) {
        attempt_script::remember(run, u, type, accept);
    };
    platform::log::ScopedCapture capture;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto failed = co_await transport::climb_tls_road(transport::https_proxy_tls_road(), url,
                                                             first, attempt, remember);
            run.outcome = failed ? failed->text : "ok";
        },
        asio::detached);
    io.run();
    attempt_script::take_logs(run, capture, "wmx_common::proxy");
    return run;
}

constexpr const char* kToAccepting =
    "HTTPS proxy: falling back to the in-process TLS client accepting invalid certificates";
constexpr const char* kToPlatform = "HTTPS proxy: falling back to the platform TLS stack";

TEST(TlsLadderTest, TheProxyRoadTriesItsStacksInOrder) {
    using O = Outcome;
    using Strings = std::vector<std::string>;
    const struct {
        const char* name;
        TlsAttemptState first;
        std::deque<Outcome> script;
        std::vector<Tried> tried;
        Strings remembered;
        Strings warnings;
        Strings errors;
        const char* outcome;
    } cases[] = {
        {"uncached, Y, verified at once",
         state(P, 2, 2, false),
         {O::ok},
         {{P, 2}},
         {"https://proxy.test:3129 PortableTls/0"},
         {},
         {},
         "ok"},
        {"uncached, Y, self-signed",
         state(P, 2, 2, false),
         {O::certificate, O::ok},
         {{P, 2}, {P, 1}},
         {"https://proxy.test:3129 PortableTls/1"},
         {kToAccepting},
         {},
         "ok"},
        {"uncached, Y, all fail, the platform stack verifying and never accepting",
         state(P, 2, 2, false),
         {O::certificate, O::certificate, O::certificate},
         {{P, 2}, {P, 1}, {N, 2}},
         {},
         {kToAccepting, kToPlatform},
         {},
         "attempt 3 failed"},
        {"uncached, Y, platform only",
         state(P, 2, 2, false),
         {O::fails, O::ok},
         {{P, 2}, {N, 2}},
         {"https://proxy.test:3129 NativeTls/0"},
         {kToPlatform},
         {},
         "ok"},
        {"uncached, not Y",
         state(P, 0, 0, false),
         {O::certificate, O::certificate},
         {{P, 0}, {N, 0}},
         {},
         {kToPlatform},
         {},
         "attempt 2 failed"},
        {"cached portable fails",
         state(P, 1, 1, true),
         {O::fails},
         {{P, 1}},
         {},
         {},
         {"HTTPS proxy connection over the in-process TLS client failed: attempt 1 failed"},
         "attempt 1 failed"},
        {"type cached, flag not yet",
         state(P, 2, 2, true),
         {O::certificate, O::fails},
         {{P, 2}, {P, 1}},
         {},
         {kToAccepting},
         {"HTTPS proxy connection over the in-process TLS client failed: attempt 2 failed"},
         "attempt 2 failed"},
        {"cached native fails",
         state(N, 2, 2, true),
         {O::certificate},
         {{N, 2}},
         {},
         {},
         {},
         "attempt 1 failed"},
        {"cached native succeeds accepting",
         state(N, 1, 1, true),
         {O::ok},
         {{N, 1}},
         {"https://proxy.test:3129 NativeTls/1"},
         {},
         {},
         "ok"},
        {"out of time after a fallback",
         state(P, 2, 2, false),
         {O::certificate, O::final},
         {{P, 2}, {P, 1}},
         {},
         {kToAccepting},
         {},
         "attempt 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = climb_proxy_road(c.first, c.script);
        EXPECT_EQ(run.tried, c.tried);
        EXPECT_EQ(run.remembered, c.remembered);
        EXPECT_EQ(run.warnings, c.warnings);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_EQ(run.outcome, c.outcome);
    }
}

}  // namespace
