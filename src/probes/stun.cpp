// The STUN Binding client: the request bytes, the strict reader of answers and the resend loop.
#include "probes/stun.hpp"

#include <sodium.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/utf8.hpp"
#include "transport/socket_client.hpp"
#include "wmx_common/sodium.hpp"

namespace tarnwick::probes {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::uint16_t kBindingRequest = 0x0001;
constexpr std::uint16_t kBindingSuccess = 0x0101;
constexpr std::uint16_t kBindingError = 0x0111;
constexpr std::size_t kHeaderSize = 20;
// The longest reason phrase of an error response, in characters (RFC 5389 section 15.6).
constexpr std::size_t kMaxReasonCharacters = 127;

// Attribute types (RFC 5389 section 18.2).
constexpr std::uint16_t kMappedAddress = 0x0001;
constexpr std::uint16_t kUsername = 0x0006;
constexpr std::uint16_t kMessageIntegrity = 0x0008;
constexpr std::uint16_t kErrorCode = 0x0009;
constexpr std::uint16_t kUnknownAttributes = 0x000A;
constexpr std::uint16_t kRealm = 0x0014;
constexpr std::uint16_t kNonce = 0x0015;
constexpr std::uint16_t kXorMappedAddress = 0x0020;
constexpr std::uint16_t kSoftware = 0x8022;

std::uint16_t read16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{read16(b, at)} << 16) | read16(b, at + 2);
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

bool comprehension_required_known(std::uint16_t type) {
    switch (type) {
        case kMappedAddress:
        case kUsername:
        case kMessageIntegrity:
        case kErrorCode:
        case kUnknownAttributes:
        case kRealm:
        case kNonce:
        case kXorMappedAddress:
            return true;
        default:
            return false;
    }
}

struct Attribute {
    std::uint16_t type;
    std::span<const std::uint8_t> value;
};

// The attributes of a message whose header has been checked; nothing when one runs past the
// end of the message.
std::optional<std::vector<Attribute>> read_attributes(std::span<const std::uint8_t> body) {
    std::vector<Attribute> attributes;
    std::size_t at = 0;
    while (at < body.size()) {
        if (body.size() - at < 4) {
            return std::nullopt;
        }
        const std::uint16_t type = read16(body, at);
        const std::size_t length = read16(body, at + 2);
        const std::size_t padded = (length + 3) & ~std::size_t{3};
        if (body.size() - at - 4 < padded) {
            return std::nullopt;
        }
        attributes.push_back({type, body.subspan(at + 4, length)});
        at += 4 + padded;
    }
    return attributes;
}

// The address of a MAPPED-ADDRESS or XOR-MAPPED-ADDRESS value; nothing when it is malformed.
// `mask` holds the cookie and the transaction id for the XOR form, zeros for the plain one.
std::optional<udp::endpoint> read_address(std::span<const std::uint8_t> value,
                                          const std::array<std::uint8_t, 16>& mask) {
    if (value.size() < 4) {
        return std::nullopt;
    }
    const auto port = static_cast<std::uint16_t>(read16(value, 2) ^ ((mask[0] << 8) | mask[1]));
    if (value[1] == 1 && value.size() == 8) {
        asio::ip::address_v4::bytes_type bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value[4 + i] ^ mask[i]);
        }
        return udp::endpoint(asio::ip::address_v4(bytes), port);
    }
    if (value[1] == 2 && value.size() == 20) {
        asio::ip::address_v6::bytes_type bytes;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(value[4 + i] ^ mask[i]);
        }
        return udp::endpoint(asio::ip::address_v6(bytes), port);
    }
    return std::nullopt;
}

// The reason phrase of an error response as it may go into a log line. A server may send
// anything there, so ill-formed UTF-8 becomes U+FFFD (one per maximal ill-formed subpart),
// control characters are dropped (no line breaks or terminal escapes in the log), and no more
// than the fewer than 128 characters the protocol allows are kept.
std::string reason_text(std::span<const std::uint8_t> bytes) {
    std::string_view rest(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string text;
    std::size_t characters = 0;
    while (!rest.empty() && characters < kMaxReasonCharacters) {
        const auto sequence = platform::utf8_sequence(rest);
        if (!sequence.valid) {
            platform::append_utf8(text, 0xFFFD);
            ++characters;
        } else if (!platform::is_control_char(platform::decode_utf8(rest).value)) {
            text.append(rest.substr(0, sequence.length));
            ++characters;
        }
        rest.remove_prefix(sequence.length);
    }
    return text;
}

platform::Error error_response(const std::vector<Attribute>& attributes) {
    for (const auto& a : attributes) {
        if (a.type == kErrorCode && a.value.size() >= 4) {
            const int code = (a.value[2] & 0x07) * 100 + a.value[3];
            const std::string reason = reason_text(a.value.subspan(4));
            return platform::Error{fmt::format("STUN error response: {} {}", code, reason)};
        }
    }
    return platform::Error{"STUN error response without an error code"};
}

platform::Result<udp::endpoint> success_response(const std::vector<Attribute>& attributes,
                                                 const StunTransactionId& id) {
    std::array<std::uint8_t, 16> xor_mask{0x21, 0x12, 0xA4, 0x42};
    std::copy(id.begin(), id.end(), xor_mask.begin() + 4);
    const std::array<std::uint8_t, 16> plain{};
    std::optional<udp::endpoint> mapped;
    std::optional<udp::endpoint> xor_mapped;
    for (const auto& a : attributes) {
        if (a.type == kXorMappedAddress && !xor_mapped) {
            xor_mapped = read_address(a.value, xor_mask);
        } else if (a.type == kMappedAddress && !mapped) {
            mapped = read_address(a.value, plain);
        }
    }
    if (xor_mapped) {
        return *xor_mapped;
    }
    if (mapped) {
        return *mapped;
    }
    return platform::Error{"STUN response has no mapped address"};
}

}  // namespace

StunTransactionId new_stun_transaction_id() {
    wmx_common::ensure_sodium();
    StunTransactionId id;
    randombytes_buf(id.data(), id.size());
    return id;
}

std::vector<std::uint8_t> stun_binding_request(const StunTransactionId& id) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + 4 + kStunSoftware.size());
    put16(out, kBindingRequest);
    put16(out, static_cast<std::uint16_t>(4 + kStunSoftware.size()));
    put16(out, static_cast<std::uint16_t>(kMagicCookie >> 16));
    put16(out, static_cast<std::uint16_t>(kMagicCookie));
    out.insert(out.end(), id.begin(), id.end());
    put16(out, kSoftware);
    put16(out, static_cast<std::uint16_t>(kStunSoftware.size()));
    out.insert(out.end(), kStunSoftware.begin(), kStunSoftware.end());
    return out;
}

std::optional<platform::Result<udp::endpoint>> parse_stun_response(
    std::span<const std::uint8_t> datagram, const StunTransactionId& id) {
    if (datagram.size() < kHeaderSize || (datagram[0] & 0xC0) != 0 ||
        read32(datagram, 4) != kMagicCookie ||
        !std::equal(id.begin(), id.end(), datagram.begin() + 8)) {
        return std::nullopt;
    }
    const std::size_t length = read16(datagram, 2);
    if (length != datagram.size() - kHeaderSize || length % 4 != 0) {
        return std::nullopt;
    }
    const std::uint16_t type = read16(datagram, 0);
    if (type != kBindingSuccess && type != kBindingError) {
        return std::nullopt;
    }
    auto attributes = read_attributes(datagram.subspan(kHeaderSize));
    if (!attributes) {
        return std::nullopt;
    }
    for (const auto& a : *attributes) {
        if (a.type < 0x8000 && !comprehension_required_known(a.type)) {
            return platform::Result<udp::endpoint>(platform::Error{fmt::format(
                "STUN response has an unknown comprehension-required attribute 0x{:04X}", a.type)});
        }
    }
    if (type == kBindingError) {
        return platform::Result<udp::endpoint>(error_response(*attributes));
    }
    return success_response(*attributes, id);
}

asio::awaitable<platform::Result<udp::endpoint>> stun_binding(udp::socket& socket,
                                                              StunLimits limits) {
    co_return co_await stun_binding(socket, limits, new_stun_transaction_id());
}

asio::awaitable<platform::Result<udp::endpoint>> stun_binding(udp::socket& socket,
                                                              StunLimits limits,
                                                              const StunTransactionId& id) {
    using Clock = std::chrono::steady_clock;
    const auto request = stun_binding_request(id);
    const auto deadline = Clock::now() + limits.timeout;
    auto next_send = Clock::now();
    std::array<std::uint8_t, 1500> buffer;
    while (Clock::now() < deadline) {
        auto [send_error, sent] =
            co_await socket.async_send(asio::buffer(request), asio::as_tuple(asio::use_awaitable));
        if (send_error) {
            co_return platform::Error{send_error.message()};
        }
        next_send += limits.retransmit;
        const auto wait_until = std::min(next_send, deadline);
        // Read until the next send is due; datagrams that are not our answer are passed over.
        while (Clock::now() < wait_until) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(wait_until - Clock::now());
            auto got = co_await transport::with_timeout<boost::system::error_code, std::size_t>(
                socket.async_receive(asio::buffer(buffer), asio::deferred),
                static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)));
            if (!got) {
                break;
            }
            auto [error, size] = *got;
            if (error) {
                co_return platform::Error{error.message()};
            }
            if (auto answer = parse_stun_response(std::span(buffer.data(), size), id)) {
                co_return std::move(*answer);
            }
        }
    }
    co_return platform::Error{"STUN request timed out"};
}

}  // namespace tarnwick::probes
