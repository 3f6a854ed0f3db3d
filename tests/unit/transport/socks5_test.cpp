// The SOCKS5 client against a capture server on loopback: the exact greeting, authentication
// and request bytes, replies of every address type read exactly, and the replies that fail.
#include <gtest/gtest.h>

#include <string>

#include "capture_peer.hpp"
#include "transport/socks5.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using capture::Step;
using transport::Credentials;
using transport::TargetAddress;

std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out += char(v);
    }
    return out;
}

const std::string kTunnel = "tunnel!";

asio::awaitable<std::string> negotiate(tcp::endpoint peer, TargetAddress target,
                                       std::optional<Credentials> credentials) {
    auto stream = co_await capture::connect_to(peer);
    auto tunnel = co_await transport::socks5_connect(std::move(stream), target, credentials);
    if (!tunnel) {
        co_return tunnel.error().text;
    }
    co_return "ok " + co_await capture::read_exactly(tunnel.value(), kTunnel.size());
}

struct Exchange {
    std::string outcome;
    std::string received;
};

Exchange exchange(std::vector<Step> steps, const char* to,
                  std::optional<Credentials> credentials = std::nullopt, bool close = false) {
    asio::io_context io;
    capture::Peer peer(io);
    peer.start(std::move(steps), close);
    auto outcome =
        capture::run(io, negotiate(peer.endpoint(), TargetAddress::parse(to).value(), credentials));
    return {outcome, peer.received};
}

const std::string kGreeting = bytes({5, 1, 0});
const std::string kNoAuth = bytes({5, 0});
const std::string kRequestV4 = bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x52, 0x7c});
const std::string kReplyV4 = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});

TEST(Socks5Test, ConnectsToAnAddressWithoutCredentials) {
    const auto result =
        exchange({{3, "", kNoAuth}, {10, "", kReplyV4 + kTunnel}}, "10.1.2.3:21116");
    EXPECT_EQ(result.outcome, "ok " + kTunnel);
    EXPECT_EQ(result.received, kGreeting + kRequestV4);
}

TEST(Socks5Test, AuthenticatesAndConnectsToAName) {
    const auto request = bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0x52, 0x7c});
    const auto reply_v6 = bytes({5, 0, 0, 4}) + std::string(16, '\1') + bytes({0, 80});
    const auto result = exchange(
        {{4, "", bytes({5, 2})}, {11, "", bytes({1, 0})}, {request.size(), "", reply_v6 + kTunnel}},
        "localhost:21116", Credentials{"user", "pass"});
    EXPECT_EQ(result.outcome, "ok " + kTunnel);
    EXPECT_EQ(result.received,
              bytes({5, 2, 0, 2}) + bytes({1, 4}) + "user" + bytes({4}) + "pass" + request);
}

TEST(Socks5Test, SendsAnIpv6Target) {
    const auto request = bytes({5, 1, 0, 4}) + std::string(15, '\0') + bytes({1, 0, 80});
    const auto result =
        exchange({{3, "", kNoAuth}, {request.size(), "", kReplyV4 + kTunnel}}, "[::1]:80");
    EXPECT_EQ(result.outcome, "ok " + kTunnel);
    EXPECT_EQ(result.received, kGreeting + request);
}

TEST(Socks5Test, ReadsANameReplyExactly) {
    const auto reply = bytes({5, 0, 0, 3, 5}) + "proxy" + bytes({0, 1});
    const auto result = exchange({{3, "", kNoAuth}, {10, "", reply + kTunnel}}, "10.1.2.3:21116");
    EXPECT_EQ(result.outcome, "ok " + kTunnel);
}

TEST(Socks5Test, TakesNoAuthenticationWhenOfferedCredentials) {
    const auto result = exchange({{4, "", kNoAuth}, {10, "", kReplyV4 + kTunnel}}, "10.1.2.3:21116",
                                 Credentials{"user", "pass"});
    EXPECT_EQ(result.outcome, "ok " + kTunnel);
    EXPECT_EQ(result.received, bytes({5, 2, 0, 2}) + kRequestV4);
}

TEST(Socks5Test, RepliesThatFail) {
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::string want;
    } cases[] = {
        {"refused", {{3, "", kNoAuth}, {10, "", bytes({5, 5, 0, 1})}}, "Connection refused"},
        {"general",
         {{3, "", kNoAuth}, {10, "", bytes({5, 1, 0, 1})}},
         "general SOCKS server failure"},
        {"unassigned",
         {{3, "", kNoAuth}, {10, "", bytes({5, 9, 0, 1})}},
         "unassigned SOCKS5 reply code 9"},
        {"no method",
         {{3, "", bytes({5, 0xff})}},
         "SOCKS5 proxy: no acceptable authentication method"},
        {"asks for a password",
         {{3, "", bytes({5, 2})}},
         "SOCKS5 proxy: no acceptable authentication method"},
        {"not socks5", {{3, "", bytes({4, 0})}}, "SOCKS5 proxy: invalid version 4"},
        {"cut greeting reply", {{3, "", bytes({5})}}, "SOCKS5 proxy: the reply ended early"},
        {"cut connect reply",
         {{3, "", kNoAuth}, {10, "", kReplyV4.substr(0, 7)}},
         "SOCKS5 proxy: the reply ended early"},
        {"cut name reply",
         {{3, "", kNoAuth}, {10, "", bytes({5, 0, 0, 3, 5}) + "pro"}},
         "SOCKS5 proxy: the reply ended early"},
        {"unknown address type",
         {{3, "", kNoAuth}, {10, "", bytes({5, 0, 0, 2, 0, 0})}},
         "SOCKS5 proxy: unknown address type 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exchange(c.steps, "10.1.2.3:21116", std::nullopt, true).outcome, c.want);
    }
}

TEST(Socks5Test, RefusedCredentialsFail) {
    const auto result = exchange({{4, "", bytes({5, 2})}, {11, "", bytes({1, 1})}},
                                 "10.1.2.3:21116", Credentials{"user", "pass"}, true);
    EXPECT_EQ(result.outcome, "SOCKS5 proxy: authentication failed");
}

TEST(Socks5Test, OverlongCredentialsAreRefusedBeforeSending) {
    const std::string long_name(256, 'u');
    for (const auto& credentials :
         {Credentials{long_name, "p"}, Credentials{"u", long_name}, Credentials{"", "p"}}) {
        const auto result = exchange({}, "10.1.2.3:21116", credentials);
        EXPECT_EQ(result.outcome,
                  "SOCKS5 proxy: user name and password must each be 1 to 255 bytes");
        EXPECT_EQ(result.received, "");
    }
    const std::string longest(255, 'u');
    const auto fits =
        transport::socks5_connect_request(TargetAddress{TargetAddress::Domain{longest, 1}});
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->size(), 5u + 255u + 2u);
}

}  // namespace
