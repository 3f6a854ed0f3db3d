// The STUN Binding client: the exact request bytes, the strict reader of answers (real answers
// of coturn captured in a private network namespace, hand-made ones around them), and the resend
// loop against a responder socket of the test on ::1.
#include "probes/stun.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/stun_samples.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::udp;
using tarnwick::probes::parse_stun_response;
using tarnwick::probes::StunTransactionId;
using test_support::from_hex;
using test_support::kSampleId;

TEST(StunRequest, IsTheFixedBindingRequestWithItsSoftwareName) {
    const auto request = tarnwick::probes::stun_binding_request(kSampleId);
    EXPECT_EQ(request, from_hex("000100182112a442000102030405060708090a0b"
                                "80220014636f727665782d736572766963652f7374756e31"));
    EXPECT_EQ(tarnwick::probes::kStunSoftware.size(), 20u);
}

TEST(StunRequest, NewIdsDiffer) {
    EXPECT_NE(tarnwick::probes::new_stun_transaction_id(),
              tarnwick::probes::new_stun_transaction_id());
}

// One datagram and what the reader must make of it. Exactly one of `endpoint` and `error` is set
// for a datagram that settles the query; with neither, the reader returns no value at all, which
// is not the same as an error.
struct Answer {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string hex;
    const char* endpoint;  // the mapped address, or nullptr
    const char* error;     // the error text, or nullptr; both nullptr: ignored
};

// The sample answers with one byte changed at `at`.
std::string with_byte(std::string hex, std::size_t at, const char* byte) {
    // A byte is two hex digits, so byte 19 starts at digit 38. `byte` must be two digits as well,
    // or the datagram would change its size. The string is taken by value, so the shared sample
    // stays as it was.
    return hex.replace(at * 2, 2, byte);
}

class StunResponse : public ::testing::TestWithParam<Answer> {};

// Reads each datagram against the same id, kSampleId, and tells three results apart: ignored, a
// mapped address, or an error with its exact text.
TEST_P(StunResponse, IsReadStrictly) {
    const auto& answer = GetParam();
    const auto got = parse_stun_response(from_hex(answer.hex), kSampleId);
    if (answer.endpoint == nullptr && answer.error == nullptr) {
        EXPECT_FALSE(got.has_value());
        return;
    }
    ASSERT_TRUE(got.has_value());
    if (answer.endpoint != nullptr) {
        ASSERT_TRUE(got->ok()) << got->error().text;
        const std::string text(answer.endpoint);
        // The last colon splits off the port, as an IPv6 address has colons of its own:
        // "[2001:db8::5]:443" gives the host "[2001:db8::5]" and the port 443. The brackets are
        // then removed, because make_address does not take them.
        const auto colon = text.rfind(':');
        auto host = text.substr(0, colon);
        if (host.front() == '[') {
            host = host.substr(1, host.size() - 2);
        }
        EXPECT_EQ(got->value(),
                  udp::endpoint(make_address(host),
                                static_cast<unsigned short>(std::stoi(text.substr(colon + 1)))));
    } else {
        ASSERT_FALSE(got->ok());
        EXPECT_EQ(got->error().text, answer.error);
    }
}

// A header that announces 0x18, that is 24, bytes of attributes. The case built on it has those 24
// bytes, but its attribute claims a value of 24 where only 20 are left after the attribute's own
// header.
const std::string kHeaderOk = "010100182112a442000102030405060708090a0b";

// A datagram that is not a well-formed answer to this request is ignored, so that a stray one
// cannot end the query; a well-formed answer that gives no address is an error. The 25-byte case
// (0x19) really carries 25 bytes, so only the multiple-of-four rule refuses it. In the error code,
// class 4 and number 0x26 give 4 * 100 + 38 = 438. Attribute 0x7FFF is the highest one that a
// reader must understand; from 0x8000 on, unknown ones are skipped.
INSTANTIATE_TEST_SUITE_P(
    Answers, StunResponse,
    ::testing::Values(
        Answer{"coturn_ipv6", test_support::kCoturnIpv6Answer, "[2001:db8:1::1]:60490", nullptr},
        Answer{"coturn_ipv4", test_support::kCoturnIpv4Answer, "192.0.2.10:35693", nullptr},
        Answer{"xor_mapped_ipv6", test_support::kDocumentationAnswer, "[2001:db8::5]:443", nullptr},
        Answer{"mapped_address_only",
               "0101000c2112a442000102030405060708090a0b00010008000101bbcb007107",
               "203.0.113.7:443", nullptr},
        // The XOR form wins over the plain one, wherever it stands.
        Answer{"both_forms",
               "010100242112a442000102030405060708090a0b00010008000101bbcb007107"
               "00200014000220a90113a9fa000102030405060708090a0e",
               "[2001:db8::5]:443", nullptr},
        Answer{"other_id", with_byte(test_support::kDocumentationAnswer, 19, "0c"), nullptr,
               nullptr},
        Answer{"other_cookie", with_byte(test_support::kDocumentationAnswer, 4, "22"), nullptr,
               nullptr},
        Answer{"leading_bits_set", with_byte(test_support::kDocumentationAnswer, 0, "41"), nullptr,
               nullptr},
        Answer{"request_type", with_byte(test_support::kDocumentationAnswer, 0, "00"), nullptr,
               nullptr},
        Answer{"short_header", "010100002112a442000102030405060708090a", nullptr, nullptr},
        Answer{"length_beyond_datagram", with_byte(test_support::kDocumentationAnswer, 3, "1c"),
               nullptr, nullptr},
        Answer{"length_not_multiple_of_4",
               "010100192112a442000102030405060708090a0b00200014000220a90113a9fa0001020304050607"
               "08090a0e00",
               nullptr, nullptr},
        Answer{"truncated_attribute",
               kHeaderOk + "00200018000220a90113a9fa000102030405060708090a0e", nullptr, nullptr},
        Answer{"error_response_without_code", "011100002112a442000102030405060708090a0b", nullptr,
               "STUN error response without an error code"},
        Answer{"error_response_with_code",
               "011100142112a442000102030405060708090a0b0009000f000004265374616c"
               "65204e6f6e636500",
               nullptr, "STUN error response: 438 Stale Nonce"},
        Answer{"unknown_required_attribute",
               "0101001c2112a442000102030405060708090a0b7fff000000200014000220a9"
               "0113a9fa000102030405060708090a0e",
               nullptr, "STUN response has an unknown comprehension-required attribute 0x7FFF"},
        // An unknown optional attribute (0x8000 and above) is passed over.
        Answer{"unknown_optional_attribute",
               "0101001c2112a442000102030405060708090a0bc0010000" +
                   std::string("00200014000220a90113a9fa000102030405060708090a0e"),
               "[2001:db8::5]:443", nullptr},
        Answer{"no_mapped_address",
               "0101000c2112a442000102030405060708090a0b80220008636f7475726e2121", nullptr,
               "STUN response has no mapped address"}),
    [](const auto& answer) { return std::string(answer.param.name); });

// An error response to the sample transaction, code 438, with `reason` as its reason phrase.
std::vector<std::uint8_t> error_with_reason(const std::string& reason) {
    const std::size_t value = 4 + reason.size();
    const std::size_t padded = (value + 3) / 4 * 4;
    std::vector<std::uint8_t> out = from_hex(
        "01110000"
        "2112a442"
        "000102030405060708090a0b");
    out[2] = std::uint8_t((4 + padded) >> 8);
    out[3] = std::uint8_t(4 + padded);
    const std::vector<std::uint8_t> head = {
        0x00, 0x09, std::uint8_t(value >> 8), std::uint8_t(value), 0x00, 0x00, 0x04, 0x26};
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), reason.begin(), reason.end());
    out.resize(out.size() + padded - value, 0);
    return out;
}

std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

TEST(StunResponse, AReasonPhraseIsMadeSafeToLog) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string reason;
        std::string logged;
    } cases[] = {
        {"plain", "Stale Nonce", "Stale Nonce"},
        {"ill-formed bytes", "bad\xFFname\xC0\x80",
         "bad" + replacement + "name" + replacement + replacement},
        {"a sequence cut at the end", "abc\xE2\x82", "abc" + replacement},
        {"C0, DEL and C1 controls",
         "line\r\nbreak\x1B[31m\x7F\xC2\x85"
         "end",
         "linebreak[31mend"},
        {"well-formed characters kept", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"127 characters, not bytes", repeated("\xC3\xA9", 130), repeated("\xC3\xA9", 127)},
        {"the longest a datagram holds", repeated("a", 1400), repeated("a", 127)},
        {"a replacement counts as one", repeated("\xFF", 200), repeated(replacement, 127)},
        {"dropped controls count for nothing", repeated("\n", 20) + repeated("b", 130),
         repeated("b", 127)},
    };
    for (const auto& c : cases) {
        const auto got = parse_stun_response(error_with_reason(c.reason), kSampleId);
        ASSERT_TRUE(got.has_value()) << c.name;
        ASSERT_FALSE(got->ok()) << c.name;
        EXPECT_EQ(got->error().text, "STUN error response: 438 " + c.logged) << c.name;
    }
}

// A responder socket of the test on ::1 and a client socket connected to it.
class StunBinding : public ::testing::Test {
  protected:
    // The server socket is opened and bound with an error code, so a machine without IPv6 loopback
    // skips these tests and does not fail them. Port 0 lets the kernel pick a free port, which
    // keeps parallel runs apart.
    void SetUp() override {
        boost::system::error_code error;
        server_.open(udp::v6(), error);
        if (!error) {
            server_.bind(udp::endpoint(make_address("::1"), 0), error);
        }
        if (error) {
            GTEST_SKIP() << "no ::1 here: " << error.message();
        }
        client_.open(udp::v6());
        // Connecting a UDP socket limits it to datagrams from this one peer and lets the kernel
        // report a refused port on it, which the refusal test needs.
        client_.connect(server_.local_endpoint());
    }

    // Declared before the sockets, which are built on it and must be destroyed before it.
    asio::io_context io_;
    udp::socket server_{io_};
    udp::socket client_{io_};
};

TEST_F(StunBinding, ResendsTheSameRequestAndPassesOverStrayDatagrams) {
    std::vector<std::vector<std::uint8_t>> seen;
    auto responder = [&]() -> asio::awaitable<void> {
        std::vector<std::uint8_t> buffer(1500);
        udp::endpoint peer;
        // The first request goes unanswered; the second gets a stray datagram, then the answer.
        for (int i = 0; i < 2; ++i) {
            const auto size = co_await server_.async_receive_from(asio::buffer(buffer), peer,
                                                                  asio::use_awaitable);
            seen.emplace_back(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
        }
        const auto stray = from_hex(with_byte(test_support::kDocumentationAnswer, 19, "0c"));
        co_await server_.async_send_to(asio::buffer(stray), peer, asio::use_awaitable);
        const auto answer = from_hex(test_support::kDocumentationAnswer);
        co_await server_.async_send_to(asio::buffer(answer), peer, asio::use_awaitable);
    };
    asio::co_spawn(io_, responder(), asio::detached);
    std::optional<platform::Result<udp::endpoint>> got;
    auto client = [&]() -> asio::awaitable<void> {
        got = co_await tarnwick::probes::stun_binding(
            client_, {std::chrono::seconds(30), std::chrono::milliseconds(50)}, kSampleId);
    };
    asio::co_spawn(io_, client(), asio::detached);
    io_.run();
    ASSERT_TRUE(got && got->ok()) << (got ? got->error().text : "no result");
    EXPECT_EQ(got->value(), udp::endpoint(make_address("2001:db8::5"), 443));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], tarnwick::probes::stun_binding_request(kSampleId));
    EXPECT_EQ(seen[1], seen[0]);
}

TEST_F(StunBinding, SilenceTimesOut) {
    std::optional<platform::Result<udp::endpoint>> got;
    auto client = [&]() -> asio::awaitable<void> {
        got = co_await tarnwick::probes::stun_binding(
            client_, {std::chrono::milliseconds(200), std::chrono::milliseconds(50)});
    };
    asio::co_spawn(io_, client(), asio::detached);
    io_.run();
    ASSERT_TRUE(got && !got->ok());
    EXPECT_EQ(got->error().text, "STUN request timed out");
}

TEST_F(StunBinding, ARefusedPortFailsTheQuery) {
    server_.close();  // nobody listens on the port any more: the kernel answers with a refusal
    std::optional<platform::Result<udp::endpoint>> got;
    auto client = [&]() -> asio::awaitable<void> {
        got = co_await tarnwick::probes::stun_binding(
            client_, {std::chrono::seconds(30), std::chrono::seconds(10)});
    };
    asio::co_spawn(io_, client(), asio::detached);
    io_.run();
    ASSERT_TRUE(got && !got->ok());
    EXPECT_EQ(got->error().text, "Connection refused");
}

}  // namespace
