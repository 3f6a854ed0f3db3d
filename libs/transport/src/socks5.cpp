// The SOCKS5 client: greeting, user name and password, the CONNECT request and its reply.
#include "transport/socks5.hpp"

#include <fmt/format.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using platform::Error;
using platform::IoKind;

constexpr char version = 5;

Error socks_error(IoKind kind, std::string text) {
    return Error::io(kind, "SOCKS5 proxy: " + std::move(text));
}

asio::awaitable<platform::Status> send(ByteStream& stream, const std::string& bytes) {
    const auto [ec, count] = co_await asio::async_write(stream, asio::buffer(bytes),
                                                        asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return wmx_common::error_from_asio(ec);
    }
    if (count < bytes.size()) {
        co_return Error::io(IoKind::write_zero, "failed to write whole buffer");
    }
    co_return platform::Status{};
}

// Reads exactly `out.size()` bytes; an early end is an unexpected end of the reply.
asio::awaitable<platform::Status> receive(ByteStream& stream, std::span<std::uint8_t> out) {
    const auto [ec, count] = co_await asio::async_read(stream, asio::buffer(out.data(), out.size()),
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof || (!ec && count < out.size())) {
        co_return socks_error(IoKind::unexpected_eof, "the reply ended early");
    }
    if (ec) {
        co_return wmx_common::error_from_asio(ec);
    }
    co_return platform::Status{};
}

platform::Status check_credentials(const Credentials& credentials) {
    const auto fits = [](const std::string& s) { return !s.empty() && s.size() <= 255; };
    if (!fits(credentials.username) || !fits(credentials.password)) {
        return socks_error(IoKind::invalid_input,
                           "user name and password must each be 1 to 255 bytes");
    }
    return {};
}

asio::awaitable<platform::Status> authenticate(ByteStream& stream, const Credentials& credentials) {
    std::string request{char(1), char(credentials.username.size())};
    request += credentials.username;
    request += char(credentials.password.size());
    request += credentials.password;
    if (auto sent = co_await send(stream, request); !sent) {
        co_return sent;
    }
    std::array<std::uint8_t, 2> reply{};
    if (auto got = co_await receive(stream, reply); !got) {
        co_return got;
    }
    if (reply[1] != 0) {
        co_return socks_error(IoKind::permission_denied, "authentication failed");
    }
    co_return platform::Status{};
}

asio::awaitable<platform::Status> greet(ByteStream& stream,
                                        const std::optional<Credentials>& credentials) {
    const std::string greeting =
        credentials ? std::string{version, 2, 0, 2} : std::string{version, 1, 0};
    if (auto sent = co_await send(stream, greeting); !sent) {
        co_return sent;
    }
    std::array<std::uint8_t, 2> reply{};
    if (auto got = co_await receive(stream, reply); !got) {
        co_return got;
    }
    if (reply[0] != version) {
        co_return socks_error(IoKind::invalid_data, fmt::format("invalid version {}", reply[0]));
    }
    if (reply[1] == 0) {
        co_return platform::Status{};
    }
    if (reply[1] == 2 && credentials) {
        co_return co_await authenticate(stream, *credentials);
    }
    co_return socks_error(IoKind::permission_denied, "no acceptable authentication method");
}

// Reads the reply to the connect request: its four-byte head, then the bound address by its
// type, exactly.
asio::awaitable<platform::Status> read_connect_reply(ByteStream& stream) {
    std::array<std::uint8_t, 4> head{};
    if (auto got = co_await receive(stream, head); !got) {
        co_return got;
    }
    if (head[0] != version) {
        co_return socks_error(IoKind::invalid_data, fmt::format("invalid version {}", head[0]));
    }
    if (head[1] != 0) {
        co_return Error::io(IoKind::other, socks5_reply_text(head[1]));
    }
    std::size_t address_length = 0;
    if (head[3] == 1) {
        address_length = 4;
    } else if (head[3] == 4) {
        address_length = 16;
    } else if (head[3] == 3) {
        std::array<std::uint8_t, 1> length{};
        if (auto got = co_await receive(stream, length); !got) {
            co_return got;
        }
        address_length = length[0];
    } else {
        co_return socks_error(IoKind::invalid_data,
                              fmt::format("unknown address type {}", head[3]));
    }
    std::vector<std::uint8_t> bound(address_length + 2);
    co_return co_await receive(stream, bound);
}

}  // namespace

platform::Result<std::string> socks5_connect_request(const TargetAddress& target) {
    std::string request{version, 1, 0};
    std::uint16_t port = 0;
    if (const auto* domain = std::get_if<TargetAddress::Domain>(&target.value)) {
        if (domain->host.size() > 255) {
            return socks_error(IoKind::invalid_input, "host name longer than 255 bytes");
        }
        request += char(3);
        request += char(domain->host.size());
        request += domain->host;
        port = domain->port;
    } else {
        const auto& ip = std::get<tcp::endpoint>(target.value);
        if (ip.address().is_v4()) {
            request += char(1);
            const auto bytes = ip.address().to_v4().to_bytes();
            request.append(bytes.begin(), bytes.end());
        } else {
            request += char(4);
            const auto bytes = ip.address().to_v6().to_bytes();
            request.append(bytes.begin(), bytes.end());
        }
        port = ip.port();
    }
    request += char(port >> 8);
    request += char(port & 0xff);
    return request;
}

std::string socks5_reply_text(std::uint8_t code) {
    switch (code) {
        case 1:
            return "general SOCKS server failure";
        case 2:
            return "connection not allowed by ruleset";
        case 3:
            return "Network unreachable";
        case 4:
            return "Host unreachable";
        case 5:
            return "Connection refused";
        case 6:
            return "TTL expired";
        case 7:
            return "Command not supported";
        case 8:
            return "Address type not supported";
        default:
            return fmt::format("unassigned SOCKS5 reply code {}", code);
    }
}

asio::awaitable<platform::Result<ByteStream>> socks5_connect(
    ByteStream stream, TargetAddress target, std::optional<Credentials> credentials) {
    auto request = socks5_connect_request(target);
    if (!request) {
        co_return request.take_error();
    }
    if (credentials) {
        if (auto fits = check_credentials(*credentials); !fits) {
            co_return fits.take_error();
        }
    }
    if (auto greeted = co_await greet(stream, credentials); !greeted) {
        co_return greeted.take_error();
    }
    if (auto sent = co_await send(stream, *request); !sent) {
        co_return sent.take_error();
    }
    if (auto replied = co_await read_connect_reply(stream); !replied) {
        co_return replied.take_error();
    }
    co_return std::move(stream);
}

}  // namespace transport
