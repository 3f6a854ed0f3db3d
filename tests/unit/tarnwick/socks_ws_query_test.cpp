// The proxy and WebSocket query of the main IPC endpoint, against a fake endpoint on the other
// end of a socket pair: what is stored for each answer, what counts as no answer (with the wait
// injected), and the check of the endpoint's user.
#include "probes/socks_ws_query.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/io_run.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using tarnwick::ipc::Data;
using tarnwick::ipc::IpcConnection;
using tarnwick::probes::SocksWs;
using tarnwick::probes::SocksWsQuerySeams;
using wmx_common::config::Socks5Server;
namespace data = tarnwick::ipc::data;

// What the store holds before a query. The tests that expect no change look for this value again,
// so it must differ from every proxy the fake endpoint sends.
const Socks5Server kLocalProxy{"socks5://127.0.0.1:1080", "me", "secret"};

class SocksWsQueryTest : public test_support::StoreTest {
  protected:
    SocksWsQueryTest() {
        store().proxy().set_socks(kLocalProxy);
        store().options().set_option("allow-websocket", "Y");
    }

    // Runs the query with the endpoint answering `answer` (nothing when unset); the endpoint's
    // peer is `peer_uid`, the service `own_uid`.
    SocksWs query(std::optional<Data> answer, uid_t peer_uid = ::geteuid(),
                  uid_t own_uid = ::geteuid()) {
        tarnwick::ipc::Socket ours(ctx_);
        tarnwick::ipc::Socket theirs(ctx_);
        asio::local::connect_pair(ours, theirs);
        std::optional<IpcConnection> client(IpcConnection(std::move(ours)));
        IpcConnection endpoint(std::move(theirs));

        SocksWsQuerySeams seams = tarnwick::probes::main_endpoint_seams(own_uid);
        seams.connect = [&](std::uint64_t ms) -> asio::awaitable<platform::Result<IpcConnection>> {
            connect_ms = ms;
            co_return std::move(*client);
        };
        if (peer_uid != ::geteuid()) {
            seams.peer_uid = [peer_uid](tarnwick::ipc::Socket&) {
                return platform::Result<uid_t>(peer_uid);
            };
        }
        if (!answer) {
            seams.next = [&](IpcConnection&,
                             std::uint64_t ms) -> asio::awaitable<tarnwick::ipc::NextMessage> {
                wait_ms = ms;
                co_return platform::Error{"deadline has elapsed"};
            };
        }
        asio::co_spawn(ctx_, serve(endpoint, answer), asio::detached);
        auto result = test_support::run_until_done(
            ctx_, tarnwick::probes::get_socks_ws_async(store(), seams));
        test_support::run_until_idle(ctx_);
        return result;
    }

    // Answers one request at most. A request is recorded before the answer goes out, so `requests`
    // shows what was asked even when nothing is sent back; it stays empty if the client closes
    // without asking.
    asio::awaitable<void> serve(IpcConnection& endpoint, std::optional<Data> answer) {
        auto request = co_await endpoint.next();
        if (!request) {
            co_return;
        }
        requests.push_back(std::get<Data>(*request));
        if (answer) {
            (void)co_await endpoint.send(*answer);
        }
    }

    asio::io_context ctx_;
    std::vector<Data> requests;
    std::uint64_t connect_ms = 0;
    std::uint64_t wait_ms = 0;
};

// The returned value and the store must both show the answer. The request is the same message as
// the answer but without a payload, and the connect wait is 1000 ms.
TEST_F(SocksWsQueryTest, StoresTheAnswersProxyAndWebSocketValue) {
    const Socks5Server theirs{"http://192.0.2.1:3128", "", ""};
    const auto got = query(Data{data::SocksWs{SocksWs{theirs, "N"}}});
    EXPECT_EQ(got, (SocksWs{theirs, "N"}));
    EXPECT_EQ(store().proxy().get_socks(), theirs);
    EXPECT_EQ(store().options().get_option("allow-websocket"), "N");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Data{data::SocksWs{}});
    EXPECT_EQ(connect_ms, 1'000u);
}

// A payload that names no proxy is still an answer: it overwrites the local proxy and option with
// nothing, unlike a message without a payload, which changes neither.
TEST_F(SocksWsQueryTest, AnAnswerWithoutProxyClearsTheLocalOne) {
    const auto got = query(Data{data::SocksWs{SocksWs{std::nullopt, ""}}});
    EXPECT_EQ(got, (SocksWs{std::nullopt, ""}));
    EXPECT_EQ(store().proxy().get_socks(), std::nullopt);
    EXPECT_EQ(store().options().get_option("allow-websocket"), "");
}

// The store is not refilled between the rounds, so a value changed by one answer would also fail
// the rounds after it.
TEST_F(SocksWsQueryTest, AnythingElseLeavesTheLocalValues) {
    const std::optional<Data> answers[] = {
        Data{data::SocksWs{}},                 // no payload
        Data{data::NatType{std::int32_t{1}}},  // another message
        std::nullopt,                          // nothing within the wait
    };
    for (const auto& answer : answers) {
        // Cleared for each round, so that the size of 1 below counts only this round's request.
        requests.clear();
        const auto got = query(answer);
        EXPECT_EQ(got, (SocksWs{kLocalProxy, "Y"}));
        EXPECT_EQ(store().proxy().get_socks(), kLocalProxy);
        EXPECT_EQ(store().options().get_option("allow-websocket"), "Y");
        EXPECT_EQ(requests.size(), 1u);
    }
    // Only the last answer, the unset one, replaces the read seam, so this is the wait the query
    // passed in that round.
    EXPECT_EQ(wait_ms, 1'000u);
}

TEST_F(SocksWsQueryTest, NoEndpointLeavesTheLocalValues) {
    SocksWsQuerySeams seams = tarnwick::probes::main_endpoint_seams(::geteuid());
    seams.connect = [](std::uint64_t) -> asio::awaitable<platform::Result<IpcConnection>> {
        co_return platform::Error{"deadline has elapsed"};
    };
    const auto got =
        test_support::run_until_done(ctx_, tarnwick::probes::get_socks_ws_async(store(), seams));
    EXPECT_EQ(got, (SocksWs{kLocalProxy, "Y"}));

    // The real endpoint path: the app's IPC folder of this store has no "ipc" socket.
    const auto real = test_support::run_until_done(
        ctx_,
        tarnwick::probes::get_socks_ws_async(store(), tarnwick::probes::main_endpoint_seams(0)));
    EXPECT_EQ(real, (SocksWs{kLocalProxy, "Y"}));
}

TEST_F(SocksWsQueryTest, AnEndpointOfAnotherUserIsNotAsked) {
    // Never 0, even when the tests run as root: otherwise the root answer below would be accepted
    // for being the same user, and would not show that root is accepted as such.
    const uid_t own = ::geteuid() == 0 ? 1000 : ::geteuid();
    const auto got = query(Data{data::SocksWs{SocksWs{std::nullopt, "N"}}}, 65534, own);
    EXPECT_EQ(got, (SocksWs{kLocalProxy, "Y"}));
    EXPECT_EQ(store().proxy().get_socks(), kLocalProxy);
    // The user is checked before anything is sent, so a refused endpoint does not even see the
    // request.
    EXPECT_TRUE(requests.empty());

    // Root may answer a service of any user.
    requests.clear();
    const auto from_root = query(Data{data::SocksWs{SocksWs{std::nullopt, "N"}}}, 0, own);
    EXPECT_EQ(from_root, (SocksWs{std::nullopt, "N"}));
}

}  // namespace
