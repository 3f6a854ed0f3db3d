// Fuzz target for the CONNECT reply: the proxy's bytes, delivered in chunks, to the handshake.
//
// Input layout: one control byte whose low three bits n pick the largest chunk, 4^n bytes (1 to
// 16,384), then the bytes the proxy sends. The handshake must end; a
// success needs a 200 reply whose header (up to its first empty line) fits 4,096 bytes, and the
// tunnel must then hand out exactly the bytes after that header.
#include <cstddef>
#include <cstdint>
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
#include "transport/proxy.hpp"

namespace {

using fuzz_support::check;

namespace asio = boost::asio;

asio::awaitable<void> run(test_support::ScriptedStream stream, std::string_view reply) {
    const auto proxy = transport::Proxy::from_settings("http://127.0.0.1:3128", 0).value();
    const auto target = transport::TargetAddress::parse("localhost:21116").value();
    auto tunnel = co_await transport::http_connect_handshake(
        transport::ByteStream::adapt(std::move(stream)), proxy, target);
    const auto end = reply.find("\r\n\r\n");
    if (!tunnel) {
        const auto kind = tunnel.error().kind;
        if (kind == transport::ProxyError::Kind::MaximumResponseHeaderLengthExceeded) {
            check(tunnel.error().number == 4097);
            check(end == reply.npos || end + 4 > 4096);
        }
        co_return;
    }
    check(end != reply.npos && end + 4 <= 4096);
    check(!transport::check_connect_reply(reply.substr(0, end + 4)));
    std::string rest(reply.size() + 1, '\0');
    const auto [ec, count] =
        co_await asio::async_read(*tunnel, asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
    check(ec == asio::error::eof);
    check(std::string_view(rest).substr(0, count) == reply.substr(end + 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t largest = std::size_t(1) << (2 * (data[0] & 7));
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    auto steps = test_support::chunked_steps(reply, largest);
    asio::io_context io;
    asio::co_spawn(io,
                   run(test_support::ScriptedStream(io.get_executor(), std::move(steps)), reply),
                   asio::detached);
    io.run();
    return 0;
}
