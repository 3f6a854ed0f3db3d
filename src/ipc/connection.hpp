// One end of a local IPC connection: a connected Unix-domain stream socket carrying one `Data`
// message per length-prefixed frame (its compact JSON text), and the client call that opens one.
//
// Both sides use `IpcConnection`: the server builds one on every accepted client, a client gets
// one from `connect`. Every connection has a codec in its header state with no packet-size limit
// (the 30-bit header is the only bound) and read and write buffers of 8,192 bytes. It belongs to
// one task, which runs one operation at a time on it; dropping it closes the socket.
//
// Reading yields a message, a skipped frame (one that is not valid UTF-8 or not one `Data`
// document: it is consumed and the reason dropped), or an error. Errors carry a readable text: the
// system's ("Broken pipe (os error 32)"), the codec's
// ("Overflow"), "bytes remaining on stream", "reset by the peer" or "deadline has elapsed".
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "ipc/data/data.hpp"
#include "ipc/unix_socket.hpp"
#include "platform/result.hpp"
#include "wmx_common/framed_stream.hpp"

namespace tarnwick::ipc {

inline constexpr std::string_view kResetByPeer = "reset by the peer";
inline constexpr std::string_view kDeadlineElapsed = "deadline has elapsed";

// What a read yields for a frame that holds no valid message.
struct SkippedFrame {
    bool operator==(const SkippedFrame&) const = default;
};
// A message, or a skipped frame.
using Incoming = std::variant<Data, SkippedFrame>;
using NextMessage = platform::Result<Incoming>;

// The deadline `ms` from now on the monotonic clock; when the sum overflows the clock, 30 years
// from now, which in practice means no deadline.
std::chrono::steady_clock::time_point deadline_after(std::uint64_t ms);

class IpcConnection {
  public:
    explicit IpcConnection(Socket socket);

    // Writes `message` as one frame; returns once the socket has taken all of it. A text of
    // 1 GiB or more fails with "Overflow" and nothing is written.
    boost::asio::awaitable<platform::Status> send(const Data& message);
    // The next frame read as a message. Waits as long as it takes.
    boost::asio::awaitable<NextMessage> next();
    // As `next`, failing with "deadline has elapsed" when no frame has come after `ms`; the
    // connection stays usable.
    boost::asio::awaitable<NextMessage> next_timeout(std::uint64_t ms);

    // What `next_frame` gives when it needs no read from the socket: a whole frame is buffered,
    // or the stream has ended or failed. Empty when the socket has to be read, which
    // `next_frame` then does. The server's task tries it first, so that a frame which arrived
    // with earlier ones is read without a coroutine of its own.
    std::optional<platform::Result<wmx_common::Frame>> buffered_frame();
    // The common case of `buffered_frame`, with no result to build: a whole frame is buffered on a
    // connection that has not failed. Nullopt, with nothing consumed, whenever `buffered_frame`
    // has anything else to tell.
    std::optional<wmx_common::Frame> buffered_whole_frame() {
        return failed_ ? std::nullopt : stream_.buffered_whole();
    }

    // The next frame's payload, valid until the next read on this connection. The peer closing
    // at a frame boundary fails with "reset by the peer", inside a frame with "bytes remaining
    // on stream". After an error the connection reports "reset by the peer" from then on.
    boost::asio::awaitable<platform::Result<wmx_common::Frame>> next_frame();
    // As `next_frame`, failing with "deadline has elapsed" when no frame has come by then. The
    // bytes received so far stay buffered, so a later call goes on with the same frame.
    boost::asio::awaitable<platform::Result<wmx_common::Frame>> next_frame_timeout(
        std::uint64_t ms);
    // Writes one frame holding `payload`; returns once the socket has taken all of it. Once a
    // write has failed because the peer is gone (broken pipe, reset, not connected), every later
    // one fails at once with the same error and writes nothing: no write can succeed any more,
    // and on such a socket Asio would wait forever for it to become writable again.
    boost::asio::awaitable<platform::Status> send_frame(std::span<const std::uint8_t> payload);

    Socket& socket() { return stream_.stream(); }

  private:
    // A frame read in the default-constructible form that racing it against a timer needs.
    boost::asio::awaitable<std::optional<wmx_common::DecodeResult>> read_held();
    // The outcome of a finished read; a failure or the end of the stream fails the connection.
    platform::Result<wmx_common::Frame> settle(wmx_common::DecodeResult decoded);

    wmx_common::FramedStream<Socket> stream_;
    bool failed_ = false;
    // The error of the write that found the peer gone, returned by every later write.
    std::optional<platform::Error> write_failure_;
};

// Connects to the endpoint socket at `path`, giving up with "deadline has elapsed" after `ms`.
// Failures other than the deadline are returned as soon as they occur.
boost::asio::awaitable<platform::Result<IpcConnection>> connect_path(std::uint64_t ms,
                                                                     const std::string& path);
// Connects to the endpoint of `postfix` (`Config::ipc_path`).
boost::asio::awaitable<platform::Result<IpcConnection>> connect(std::uint64_t ms,
                                                                std::string_view postfix);

}  // namespace tarnwick::ipc
