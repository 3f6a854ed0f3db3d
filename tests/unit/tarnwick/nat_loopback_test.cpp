// One NAT-type attempt over the real transport against an in-process rendezvous server on
// loopback: two connections from one source port, the request bytes on the wire, and the type
// the reported ports give.
#include <gtest/gtest.h>

#include "common/nat_test.hpp"
#include "support/fake_rendezvous_server.hpp"
#include "support/io_run.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using tarnwick::common::NatTest;
using tarnwick::common::NatTestSeams;
using test_support::FakeRendezvousServer;
using wmx_common::config::Config2;

class NatLoopbackTest : public test_support::StoreTest {
  protected:
    // Makes 127.0.0.1:`port` the current server (a listed one, so the serial is 4). Fails the
    // test when the store would pick another, so nothing ever leaves loopback.
    bool use_server(std::uint16_t port) {
        const std::string server = "127.0.0.1:" + std::to_string(port);
        store().options().set_option("rendezvous-servers", server + ",127.0.0.1:1");
        store().rendezvous().set_serial(4);
        store().settings_record().set_field(&Config2::rendezvous_server, server);
        return store().rendezvous().get_rendezvous_server() == server;
    }

    platform::Result<bool> attempt(FakeRendezvousServer& server) {
        if (!use_server(server.port())) {
            ADD_FAILURE() << "the current server is not the loopback one";
            return false;
        }
        NatTestSeams seams;
        seams.connect = tarnwick::common::stream_connect(store());
        NatTest nat(store(), std::move(seams));
        auto decided = test_support::run_until_done(ctx, nat.test_nat_type_once());
        test_support::run_until(ctx, [&] { return server.seen.size() >= 2; });
        return decided;
    }

    asio::io_context ctx;
};

TEST_F(NatLoopbackTest, TwoConnectionsFromOneSourcePortGiveAsymmetric) {
    FakeRendezvousServer server(ctx);
    const auto decided = attempt(server);
    ASSERT_TRUE(decided.ok()) << decided.error().text;
    EXPECT_TRUE(*decided);
    EXPECT_EQ(store().rendezvous().get_nat_type(), 1);

    ASSERT_EQ(server.seen.size(), 2u);
    EXPECT_EQ(server.seen[0].listener_port, server.port());
    EXPECT_EQ(server.seen[1].listener_port, server.port() - 1);
    EXPECT_EQ(server.seen[0].remote, server.seen[1].remote);
    for (const auto& seen : server.seen) {
        EXPECT_EQ(seen.bytes, (std::vector<std::uint8_t>{0x14, 0xA2, 0x01, 0x02, 0x08, 0x04}));
    }
    EXPECT_EQ(store().options().get_option("local-ip-addr"), "127.0.0.1");
}

TEST_F(NatLoopbackTest, APortTwoHigherOnTheSecondServerGivesSymmetric) {
    FakeRendezvousServer server(ctx, 2);
    const auto decided = attempt(server);
    ASSERT_TRUE(decided.ok()) << decided.error().text;
    EXPECT_TRUE(*decided);
    EXPECT_EQ(store().rendezvous().get_nat_type(), 2);
}

TEST_F(NatLoopbackTest, AFirstServerThatClosesSilentlyLeavesTheAttemptUndecided) {
    FakeRendezvousServer server(ctx);
    const std::uint16_t port = server.port();
    server.close();
    asio::ip::tcp::acceptor only_a(ctx, {asio::ip::make_address("127.0.0.1"), port});
    ASSERT_TRUE(use_server(port));
    NatTestSeams seams;
    seams.connect = tarnwick::common::stream_connect(store());
    NatTest nat(store(), std::move(seams));
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            // A answers nothing and closes: the attempt stays undecided without trying B.
            auto socket = co_await only_a.async_accept(asio::use_awaitable);
            socket.close();
        },
        asio::detached);
    const auto decided = test_support::run_until_done(ctx, nat.test_nat_type_once());
    ASSERT_TRUE(decided.ok()) << decided.error().text;
    EXPECT_FALSE(*decided);
}

}  // namespace
