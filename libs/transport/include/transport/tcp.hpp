// `TcpTransport`: whole frames over a byte stream (a TCP socket, a tunnel through a proxy, later
// TLS), each frame one `BytesCodec` frame, optionally sealed by a `FrameCipher`.
//
// The frame reader keeps three flags: `eof` (the byte stream reported its end), `is_readable`
// (the read buffer may hold a decodable frame) and `has_errored` (the last read failed; the next
// call reports the end of the stream and clears it). A frame is returned as an owned copy.
//
// A send appends the frame to the write buffer and flushes it, writing with `async_write_some`
// and removing what each write took: a failed or abandoned send leaves exactly its unwritten
// bytes, which go out ahead of the next frame.
//
// `connect` is the direct road: the target text is resolved (a literal socket address is used as
// it is) and each address is tried in turn from a bound socket, with the full time-out each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.hpp"
#include "transport/frame_cipher.hpp"
#include "transport/name_lookup.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/stream.hpp"
#include "wmx_common/bytes_codec.hpp"

namespace transport {

// Whether a plaintext of `length` bytes can be sealed and still framed: "Overflow" (invalid
// input) when its sealed form would be 1 GiB or longer.
platform::Status check_sealable_length(std::size_t length);

// A frame, nullopt for the end of the stream, or an I/O error.
using FrameResult = platform::Result<std::optional<std::vector<std::uint8_t>>>;

class TcpTransport {
  public:
    using Endpoint = boost::asio::ip::tcp::endpoint;

    // Over a connected byte stream whose TCP connection has `local_addr` as its local address:
    // codec in its start state, both buffers of 8,192 bytes, no cipher, no send time-out.
    TcpTransport(ByteStream stream, Endpoint local_addr);
    TcpTransport(TcpTransport&&) noexcept;
    TcpTransport& operator=(TcpTransport&&) noexcept;
    ~TcpTransport();

    // The direct connection to `target` ("host:port", "1.2.3.4:5", "[v6]:port"); a host name is
    // looked up through `resolve` on a thread of its own.
    static boost::asio::awaitable<platform::Result<TcpTransport>> connect(
        std::string target, std::optional<Endpoint> local, std::uint64_t timeout_ms,
        NameResolver resolve = system_resolve);
    // The address loop of `connect` over already resolved addresses; `target` only names the
    // connect in its error ("Failed to connect to {}").
    static boost::asio::awaitable<platform::Result<TcpTransport>> connect_addresses(
        std::vector<Endpoint> addresses, std::string target, std::optional<Endpoint> local,
        std::uint64_t timeout_ms);

    boost::asio::awaitable<platform::Status> send_message(
        const rendezvous_proto::RendezvousMessage& message);
    boost::asio::awaitable<platform::Status> send_bytes(std::vector<std::uint8_t> frame);
    boost::asio::awaitable<platform::Status> send_frame(wmx_common::SharedBytes frame);

    boost::asio::awaitable<FrameResult> next_frame();
    // As `next_frame`; the end of the stream also when the time-out passes first.
    boost::asio::awaitable<FrameResult> next_frame_timeout(std::uint64_t timeout_ms);

    const Endpoint& local_addr() const;

    // The longest payload a received frame header may announce; a longer one fails the read
    // with "Too big packet" (invalid data) before any of its payload is buffered. No limit
    // unless set.
    void set_max_packet_length(std::size_t length);

    // For tests: no service code installs a cipher or a send time-out.
    void set_cipher(FrameCipher cipher);
    const FrameCipher* cipher() const;
    void set_send_timeout(std::uint64_t timeout_ms);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace transport
