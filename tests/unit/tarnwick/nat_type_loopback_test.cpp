// One NAT-type attempt over the real transport against an in-process rendezvous server on
// loopback: two connections from one source port, the request bytes on the wire, and the type
// the reported ports give.
#include <gtest/gtest.h>

#include "probes/nat_type.hpp"
#include "support/fake_rendezvous_server.hpp"
#include "support/io_run.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using tarnwick::probes::NatTest;
using tarnwick::probes::NatTestSeams;
using test_support::FakeRendezvousServer;
using wmx_common::config::Config2;
namespace rp = transport::rendezvous_proto;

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

    platform::Result<bool> attempt(FakeRendezvousServer& server, std::size_t connections = 2) {
        if (!use_server(server.port())) {
            ADD_FAILURE() << "the current server is not the loopback one";
            return false;
        }
        NatTestSeams seams;
        seams.connect = tarnwick::probes::stream_connect(store());
        NatTest nat(store(), std::move(seams));
        auto decided = test_support::run_until_done(ctx, nat.test_nat_type_once());
        test_support::run_until(ctx, [&] { return server.seen.size() >= connections; });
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
    seams.connect = tarnwick::probes::stream_connect(store());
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

// A reply of `port` whose encoding is exactly `size` bytes: the message, then an unknown
// length-delimited field 1 (undeclared at the top level) that fills it up.
rp::Bytes reply_of_size(std::int32_t port, std::optional<rp::ServerListUpdate> update,
                        std::size_t size) {
    rp::RendezvousMessage message;
    message.set(rp::NatProbeReply{port, std::move(update), {}});
    const std::size_t base = message.encode()->size();
    for (std::size_t prefix = 2; prefix <= 6 && base + prefix <= size; ++prefix) {
        message.unknown[1].length_delimited = {rp::Bytes(size - base - prefix, 0)};
        auto bytes = message.encode().value();
        if (bytes.size() == size) {
            return bytes;
        }
    }
    ADD_FAILURE() << "no padding gives " << size << " bytes";
    return {};
}

// 65 servers of 255 bytes: over the bounds of a stored list, yet far below the frame limit.
rp::ServerListUpdate list_over_the_bounds() {
    rp::ServerListUpdate update;
    update.serial = 9;
    update.servers.assign(65, std::string(255, 's'));
    return update;
}

// The reply of A decides whether B is probed: a frame above the probes' limit ends the attempt
// at its header, even when the whole payload follows and parses.
TEST_F(NatLoopbackTest, AReplyFrameAboveTheLimitEndsTheAttempt) {
    using tarnwick::probes::kProbeMaxFrameBytes;
    const struct {
        const char* name;
        std::optional<rp::ServerListUpdate> update;
        std::size_t size;  // 0: as encoded
        bool decided;
    } cases[] = {
        {"at the limit", {}, kProbeMaxFrameBytes, true},
        {"one byte above", {}, kProbeMaxFrameBytes + 1, false},
        {"a list over its bounds", list_over_the_bounds(), 0, true},
        {"that list above the limit", list_over_the_bounds(), kProbeMaxFrameBytes + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().rendezvous().set_nat_type(0);
        FakeRendezvousServer server(ctx);
        server.reply = [&](std::int32_t port) {
            rp::RendezvousMessage message;
            message.set(rp::NatProbeReply{port, c.update, {}});
            return c.size == 0 ? message.encode().value() : reply_of_size(port, c.update, c.size);
        };
        const auto decided = attempt(server, c.decided ? 2 : 1);
        ASSERT_TRUE(decided.ok()) << decided.error().text;
        EXPECT_EQ(*decided, c.decided);
        EXPECT_EQ(server.seen.size(), c.decided ? 2u : 1u);
        EXPECT_EQ(store().rendezvous().get_nat_type(), c.decided ? 1 : 0);
        // A list over its bounds is never stored, whether or not its port counts.
        EXPECT_EQ(store().options().get_option("rendezvous-servers"),
                  "127.0.0.1:" + std::to_string(server.port()) + ",127.0.0.1:1");
    }
}

}  // namespace
