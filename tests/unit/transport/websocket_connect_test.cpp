// The WebSocket connect without a network: URLs turned into the request target and Host, the
// exact opening request and the answer's failures over Beast's in-memory stream, and the
// fallback chain over the TLS stacks driven from a table of attempt outcomes.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include "attempt_script.hpp"
#include "platform/log.hpp"
#include "support/blocking_resolver.hpp"
#include "transport/websocket_connect.hpp"
#include "ws_handshake_peer.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using transport::AttemptFailure;
using transport::AttemptResult;
using transport::ByteStream;
using transport::TlsType;
using transport::WebSocketAttempt;
using transport::WebSocketStream;

TEST(WebSocketRequest, AnswersTheAcceptValueOfTheRfcSample) {
    EXPECT_EQ(ws_peer::accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

struct RequestCase {
    const char* url;
    const char* host;
    int port;
    const char* host_header;
    const char* target;
};

TEST(WebSocketRequest, TakesHostPortAndTargetFromTheUrl) {
    const RequestCase cases[] = {
        {"ws://127.0.0.1:21118", "127.0.0.1", 21118, "127.0.0.1:21118", "/"},
        {"wss://localhost:21119/ws/id", "localhost", 21119, "localhost:21119", "/ws/id"},
        {"wss://[::1]:8443/a?b=1#frag", "::1", 8443, "[::1]:8443", "/a?b=1"},
        {"ws://user:secret@h.example/x", "h.example", 80, "h.example", "/x"},
        {"wss://H.Example", "h.example", 443, "h.example", "/"},
        {"ws://h:80/", "h", 80, "h", "/"},
        {"wss://h:80", "h", 80, "h:80", "/"},
        {"ws://h?q=1&r", "h", 80, "h", "/?q=1&r"},
        {"wss://h/#only-fragment", "h", 443, "h", "/"},
        {"ws://[2001:db8::1]/", "2001:db8::1", 80, "[2001:db8::1]", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto request = transport::websocket_request(c.url);
        ASSERT_TRUE(request) << request.error().text;
        EXPECT_EQ(request->secure, std::string_view(c.url).starts_with("wss"));
        EXPECT_EQ(request->host, c.host);
        EXPECT_EQ(request->port, c.port);
        EXPECT_EQ(request->host_header, c.host_header);
        EXPECT_EQ(request->target, c.target);
    }
}

TEST(WebSocketRequest, RefusesWhatIsNoWebSocketUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"WS://h", "URL error: Unsupported URL scheme"},
        {"Wss://h", "URL error: Unsupported URL scheme"},
        {"http://h", "URL error: Unsupported URL scheme"},
        {" ws://h", "URL error: Unsupported URL scheme"},
        {"ws:h", "URL error: Unsupported URL scheme"},
        {"h:21118", "URL error: Unsupported URL scheme"},
        {"ws://", "URL error: No host name in the URL"},
        {"wss://:443/path", "URL error: No host name in the URL"},
        {"ws://user@/", "URL error: No host name in the URL"},
        {"ws://h:99999", "URL error: Invalid URL"},
        {"ws://[::1", "URL error: Invalid URL"},
        {"ws://a b", "URL error: Invalid URL"},
    };
    for (const auto& [url, text] : cases) {
        SCOPED_TRACE(url);
        const auto request = transport::websocket_request(url);
        ASSERT_FALSE(request);
        EXPECT_EQ(request.error().text, text);
    }
}

// Runs the opening handshake for `url` against a server side answering with `answer`.
struct HandshakeRun {
    std::string received;
    std::string outcome;  // "ok" or the error text
};

HandshakeRun handshake(const char* url, ws_peer::Answer answer) {
    asio::io_context io;
    beast::test::stream client(io);
    beast::test::stream server(io);
    client.connect(server);
    WebSocketStream ws(ByteStream::adapt(std::move(client)));
    HandshakeRun run;
    asio::co_spawn(io, ws_peer::answer_one(server, std::move(answer), run.received),
                   asio::detached);
    const auto request = transport::websocket_request(url).value();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto status = co_await transport::websocket_handshake(ws, request);
            run.outcome = status ? "ok" : status.error().text;
            server.close();
        },
        asio::detached);
    io.run();
    return run;
}

TEST(WebSocketHandshake, SendsExactlyTheFiveFieldsInOrder) {
    const auto run = handshake("ws://127.0.0.1:21118", ws_peer::proper_answer);
    EXPECT_EQ(run.outcome, "ok");
    const std::regex exact(
        "GET / HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1:21118\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: [A-Za-z0-9+/]{21}[AQgw]==\r\n\r\n");
    EXPECT_TRUE(std::regex_match(run.received, exact)) << run.received;
}

TEST(WebSocketHandshake, UsesAFreshKeyEachTime) {
    const auto first = ws_peer::key_of(handshake("ws://h/", ws_peer::proper_answer).received);
    const auto second = ws_peer::key_of(handshake("ws://h/", ws_peer::proper_answer).received);
    EXPECT_EQ(first.size(), 24U);
    EXPECT_NE(first, second);
}

TEST(WebSocketHandshake, SendsPathAndQueryAndTheBracketedHost) {
    const auto run = handshake("wss://u:p@[::1]:8443/ws/id?x=1#f", ws_peer::proper_answer);
    EXPECT_TRUE(run.received.starts_with("GET /ws/id?x=1 HTTP/1.1\r\nHost: [::1]:8443\r\n"))
        << run.received;
    EXPECT_EQ(run.received.find("u:p"), std::string::npos);
}

TEST(WebSocketHandshake, ChecksTheAnswer) {
    auto cases = ws_peer::refused_answers();
    cases.insert(cases.end(),
                 {
                     {[](const std::string&) {
                          return std::string("HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n");
                      },
                      "HTTP error: 404 Not Found"},
                     {[](const std::string& request) {
                          auto answer = ws_peer::proper_answer(request);
                          return answer.replace(answer.find("Upgrade: websocket"), 18,
                                                "Upgrade: h2c");
                      },
                      "WebSocket protocol error: "},
                     {[](const std::string&) { return std::string("HTTP/1.1 ab Nope\r\n\r\n"); },
                      "HTTP format error: "},
                 });
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(text);
        const auto run = handshake("ws://h/", answer);
        EXPECT_TRUE(run.outcome.starts_with(text)) << run.outcome;
    }
}

// The chain, with each attempt's outcome taken from a script.
using attempt_script::Outcome;
using attempt_script::Tried;
using ChainRun = attempt_script::Run;

ChainRun chain(WebSocketAttempt first, std::deque<Outcome> script) {
    asio::io_context io;
    ChainRun run;
    transport::AttemptHooks hooks;
    hooks.connect_once = [&](const WebSocketAttempt& attempt) -> asio::awaitable<AttemptResult> {
        EXPECT_EQ(attempt.url, first.url);
        EXPECT_EQ(attempt.timeout_ms, first.timeout_ms);
        EXPECT_EQ(attempt.initial_accept_invalid_cert, first.initial_accept_invalid_cert);
        if (auto failure = attempt_script::next(run, script, attempt)) {
            co_return std::move(*failure);
        }
        co_return WebSocketStream(ByteStream::adapt(beast::test::stream(io)));
    };
    hooks.remember = [&](std::string_view url, TlsType type, std::uint8_t accept) {
        attempt_script::remember(run, url, type, accept);
    };
    platform::log::ScopedCapture capture;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            auto result = co_await transport::run_websocket_attempts(first, hooks);
            run.outcome = result ? "ok" : result.error().text;
        },
        asio::detached);
    io.run();
    attempt_script::take_logs(run, capture, "wmx_common::websocket");
    return run;
}

WebSocketAttempt attempt(const char* url, TlsType type, int accept, bool cached) {
    const auto byte = static_cast<std::uint8_t>(accept);
    return WebSocketAttempt{{type, byte, byte, cached}, url, 3000, {}};
}

constexpr auto P = TlsType::PortableTls;
constexpr auto N = TlsType::NativeTls;

struct ChainCase {
    const char* name;
    WebSocketAttempt first;
    std::deque<Outcome> script;
    std::vector<Tried> tried;
    const char* remembered;  // nullptr: nothing
    std::size_t warnings;
    const char* outcome;
};

TEST(WebSocketChain, FollowsTheFallbackTable) {
    using O = Outcome;
    const char* wss = "wss://h:443/ws/id";
    const ChainCase cases[] = {
        {"ws fails once",
         attempt("ws://h", TlsType::Plain, 0, true),
         {O::fails},
         {{TlsType::Plain, 0}},
         nullptr,
         0,
         "attempt 1 failed"},
        {"ws succeeds",
         attempt("ws://h", TlsType::Plain, 0, true),
         {O::ok},
         {{TlsType::Plain, 0}},
         "ws://h Plain/0",
         0,
         "ok"},
        {"uncached, Y, self-signed",
         attempt(wss, P, 2, false),
         {O::certificate, O::ok},
         {{P, 2}, {P, 1}},
         "wss://h:443/ws/id PortableTls/1",
         1,
         "ok"},
        {"uncached, Y, verified at once",
         attempt(wss, P, 2, false),
         {O::ok},
         {{P, 2}},
         "wss://h:443/ws/id PortableTls/0",
         0,
         "ok"},
        {"uncached, Y, all four fail",
         attempt(wss, P, 2, false),
         {O::certificate, O::fails, O::certificate, O::certificate},
         {{P, 2}, {P, 1}, {N, 2}, {N, 1}},
         nullptr,
         3,
         "attempt 4 failed"},
        {"uncached, Y, native only",
         attempt(wss, P, 2, false),
         {O::fails, O::ok},
         {{P, 2}, {N, 2}},
         "wss://h:443/ws/id NativeTls/0",
         1,
         "ok"},
        {"uncached, Y, native self-signed",
         attempt(wss, P, 2, false),
         {O::fails, O::certificate, O::ok},
         {{P, 2}, {N, 2}, {N, 1}},
         "wss://h:443/ws/id NativeTls/1",
         2,
         "ok"},
        {"uncached, Y, no certificate failure anywhere",
         attempt(wss, P, 2, false),
         {O::fails, O::fails},
         {{P, 2}, {N, 2}},
         nullptr,
         1,
         "attempt 2 failed"},
        {"uncached, not Y, self-signed",
         attempt(wss, P, 0, false),
         {O::certificate, O::certificate},
         {{P, 0}, {N, 0}},
         nullptr,
         1,
         "attempt 2 failed"},
        {"cached native turns self-signed",
         attempt(wss, N, 0, true),
         {O::certificate},
         {{N, 0}},
         nullptr,
         0,
         "attempt 1 failed"},
        {"cached portable accepting, Y",
         attempt(wss, P, 1, true),
         {O::fails},
         {{P, 1}},
         nullptr,
         0,
         "attempt 1 failed"},
        {"cached portable accepting succeeds",
         attempt(wss, P, 1, true),
         {O::ok},
         {{P, 1}},
         "wss://h:443/ws/id PortableTls/1",
         0,
         "ok"},
        {"type cached, flag not yet",
         attempt(wss, P, 2, true),
         {O::certificate, O::certificate},
         {{P, 2}, {P, 1}},
         nullptr,
         1,
         "attempt 2 failed"},
        {"time-out of the first attempt",
         attempt(wss, P, 2, false),
         {O::final},
         {{P, 2}},
         nullptr,
         0,
         "attempt 1 failed"},
        {"time-out after a fallback",
         attempt(wss, P, 2, false),
         {O::certificate, O::final},
         {{P, 2}, {P, 1}},
         nullptr,
         1,
         "attempt 2 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = chain(c.first, c.script);
        EXPECT_EQ(run.tried, c.tried);
        EXPECT_EQ(run.remembered, c.remembered ? std::vector<std::string>{c.remembered}
                                               : std::vector<std::string>{});
        EXPECT_EQ(run.warnings.size(), c.warnings);
        const bool final_line = run.outcome != "ok" && c.script.back() != Outcome::final;
        EXPECT_EQ(run.errors.size(), final_line ? 1U : 0U);
        EXPECT_EQ(run.outcome, c.outcome);
    }
}

TEST(WebSocketChain, LogsEachStepWithUrlAndError) {
    const char* url = "wss://h/ws/id";
    const auto run = chain(attempt(url, P, 2, false),
                           {Outcome::certificate, Outcome::fails, Outcome::certificate});
    EXPECT_EQ(run.warnings,
              (std::vector<std::string>{
                  "WebSocket over the in-process TLS client failed: wss://h/ws/id, attempt 1 "
                  "failed; retrying accepting invalid certificates",
                  "WebSocket over the in-process TLS client failed: wss://h/ws/id, attempt 2 "
                  "failed; retrying over the platform TLS stack",
                  "WebSocket over the platform TLS stack failed: wss://h/ws/id, attempt 3 failed; "
                  "retrying accepting invalid certificates"}));
    EXPECT_EQ(run.errors,
              (std::vector<std::string>{"WebSocket connection failed with tls_type NativeTls: "
                                        "wss://h/ws/id, attempt 4 failed"}));
}

TEST(WebSocketChain, APlainFailureNamesPlain) {
    const auto run = chain(attempt("ws://h:21118", TlsType::Plain, 0, true), {Outcome::fails});
    EXPECT_EQ(run.errors, (std::vector<std::string>{"WebSocket connection failed with tls_type "
                                                    "Plain: ws://h:21118, attempt 1 failed"}));
}

// One attempt alone, its result as a spawned coroutine's value.
asio::awaitable<std::optional<AttemptResult>> once(WebSocketAttempt attempt) {
    co_return co_await transport::websocket_connect_once(attempt);
}

// The attempt's timer covers the look-up: a look-up that outlives it is abandoned and the attempt
// ends on time, without waiting for the resolver, and with a look-up error it reports the
// resolver's text.
TEST(WebSocketAttemptTest, ALookupThatOutlivesTheDeadlineIsAbandoned) {
    test_support::BlockingResolver resolver(transport::LookupResult{});
    auto first = attempt("ws://never.test:21118/ws/id", TlsType::Plain, 0, true);
    first.timeout_ms = 200;
    first.services.resolve = resolver.resolver();
    asio::io_context io;
    std::optional<AttemptResult> result;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(io, once(first), [&](std::exception_ptr, std::optional<AttemptResult> r) {
        result.emplace(std::move(*r));
    });
    io.run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The resolver has not answered yet: nothing waited for it.
    EXPECT_TRUE(resolver.asked_when_answered().empty());
    EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"never.test"}));
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().error.text, "deadline has elapsed");
    EXPECT_TRUE(result->error().final);
    resolver.open();
}

TEST(WebSocketAttemptTest, ALookupErrorIsTheResolversText) {
    const struct {
        transport::LookupResult answer;
        const char* text;
    } cases[] = {
        {{asio::error::host_not_found, {}}, "IO error: Host not found (authoritative)"},
        {{}, "IO error: could not resolve to any address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        test_support::BlockingResolver resolver(c.answer, 1);
        auto first = attempt("ws://nowhere.test/ws/id", TlsType::Plain, 0, true);
        first.services.resolve = resolver.resolver();
        asio::io_context io;
        std::optional<AttemptResult> result;
        asio::co_spawn(io, once(first), [&](std::exception_ptr, std::optional<AttemptResult> r) {
            result.emplace(std::move(*r));
        });
        io.run();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_EQ(result->error().error.text, c.text);
        EXPECT_FALSE(result->error().final);
        EXPECT_EQ(resolver.asked(), (std::vector<std::string>{"nowhere.test"}));
    }
}

// The addresses of the host are tried in the resolver's order under the attempt's one timer: a
// refused address moves on to the next, the first that connects carries the attempt (its
// handshake failure ends it, no later address is tried), and when none connects the attempt
// reports the last address's error.
TEST(WebSocketAttemptTest, TriesTheAddressesInTurnUntilOneConnects) {
    using tcp = asio::ip::tcp;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    const tcp::endpoint refusing(loopback, 1);
    const struct {
        const char* name;
        bool first_listens;
        bool second_listens;
        int accepted;
    } cases[] = {
        {"refused, then listening", false, true, 1},
        {"listening, then refused", true, false, 1},
        {"listening twice", true, true, 1},
        {"refused twice", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        // Accepts and closes at once, so that the opening handshake fails.
        tcp::acceptor listener(io, tcp::endpoint(loopback, 0));
        int accepted = 0;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (;;) {
                    auto [ec, peer] =
                        co_await listener.async_accept(asio::as_tuple(asio::use_awaitable));
                    if (ec) {
                        co_return;
                    }
                    ++accepted;
                }
            },
            asio::detached);
        transport::LookupResult answer;
        answer.addresses = {c.first_listens ? listener.local_endpoint() : refusing,
                            c.second_listens ? listener.local_endpoint() : refusing};
        test_support::BlockingResolver resolver(answer, 1);
        auto first = attempt("ws://two.test:21118/ws/id", TlsType::Plain, 0, true);
        first.timeout_ms = 5000;
        first.services.resolve = resolver.resolver();
        std::optional<AttemptResult> result;
        asio::co_spawn(io, once(first), [&](std::exception_ptr, std::optional<AttemptResult> r) {
            result.emplace(std::move(*r));
            listener.close();
        });
        io.run();
        ASSERT_TRUE(result);
        ASSERT_FALSE(*result);
        EXPECT_FALSE(result->error().final);
        EXPECT_EQ(accepted, c.accepted);
        const bool refused = result->error().error.text == "IO error: Connection refused";
        EXPECT_EQ(refused, c.accepted == 0) << result->error().error.text;
    }
}

}  // namespace
