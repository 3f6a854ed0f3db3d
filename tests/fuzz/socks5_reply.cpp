// Fuzz target for the SOCKS5 client: the proxy's replies, delivered in chunks.
//
// Input layout: one control byte (bit 0: the client has credentials; bit 1: the target is a host
// name; bits 2-4: the largest chunk), then the bytes the proxy sends. The client must end; on
// success the proxy's bytes must form a valid exchange, and the tunnel must hand out exactly the
// bytes after the connect reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "fuzz_check.hpp"
#include "support/scripted_stream.hpp"
#include "transport/socks5.hpp"

namespace {

using fuzz_support::check;

namespace asio = boost::asio;

// The length of a successful exchange's replies in `reply`, worked out apart from the client.
std::optional<std::size_t> exchange_length(std::string_view reply, bool credentials) {
    const auto byte = [&](std::size_t i) { return (unsigned char)reply[i]; };
    if (reply.size() < 2 || byte(0) != 5)
        return std::nullopt;
    std::size_t at = 2;
    if (byte(1) == 2 && credentials) {
        if (reply.size() < 4 || byte(3) != 0)
            return std::nullopt;
        at = 4;
    } else if (byte(1) != 0) {
        return std::nullopt;
    }
    if (reply.size() < at + 4 || byte(at) != 5 || byte(at + 1) != 0)
        return std::nullopt;
    const auto type = byte(at + 3);
    at += 4;
    if (type == 1) {
        at += 4;
    } else if (type == 4) {
        at += 16;
    } else if (type == 3 && reply.size() > at) {
        at += 1 + byte(at);
    } else {
        return std::nullopt;
    }
    at += 2;
    if (reply.size() < at)
        return std::nullopt;
    return at;
}

asio::awaitable<void> run(test_support::ScriptedStream stream, std::string_view reply,
                          std::uint8_t control) {
    const bool credentials = control & 1;
    const auto target =
        transport::TargetAddress::parse(control & 2 ? "localhost:21116" : "10.1.2.3:21116").value();
    std::optional<transport::Credentials> given;
    if (credentials) {
        given = transport::Credentials{"user", "pass"};
    }
    auto tunnel = co_await transport::socks5_connect(
        transport::ByteStream::adapt(std::move(stream)), target, given);
    const auto length = exchange_length(reply, credentials);
    check(tunnel.ok() == length.has_value());
    if (!tunnel) {
        co_return;
    }
    std::string rest(reply.size() + 1, '\0');
    const auto [ec, count] =
        co_await asio::async_read(*tunnel, asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
    check(ec == asio::error::eof);
    check(std::string_view(rest).substr(0, count) == reply.substr(*length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t largest = std::size_t(1) << ((data[0] >> 2) & 7);
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    auto steps = test_support::chunked_steps(reply, largest);
    asio::io_context io;
    asio::co_spawn(
        io, run(test_support::ScriptedStream(io.get_executor(), std::move(steps)), reply, data[0]),
        asio::detached);
    io.run();
    return 0;
}
