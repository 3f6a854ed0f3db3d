// A framed reader and writer over a byte stream: one `BytesCodec`, a read buffer and a write
// buffer, driven by Asio coroutines.
//
// `Stream` is any Asio AsyncReadStream and AsyncWriteStream (a Unix-domain or TCP socket, a test
// stream). `next` reads until a frame is complete and hands it out as a view into the read buffer,
// valid until the next call of `next`; `send` frames one payload and writes it out, failing with
// "failed to write frame to transport" when the stream takes no bytes. One task may be in `next`
// while another is in `send`, as they share nothing but the codec's settings; two calls of the
// same one must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "platform/result.hpp"
#include "wmx_common/bytes_codec.hpp"

namespace wmx_common {

// The service's error for a failed stream operation: errno-based codes keep their kind.
inline platform::Error error_from_asio(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category() ||
        ec.category() == boost::system::generic_category()) {
        return platform::errno_error(ec.value());
    }
    return platform::Error::io(platform::IoKind::other, ec.message());
}

template <class Stream>
class FramedStream {
  public:
    explicit FramedStream(Stream stream)
        : stream_(std::move(stream)),
          read_buffer_(initial_buffer_capacity),
          write_buffer_(initial_buffer_capacity) {}

    Stream& stream() { return stream_; }
    BytesCodec& codec() { return codec_; }
    const ByteBuffer& read_buffer() const { return read_buffer_; }

    // The next frame, or nothing once the stream has ended cleanly. A stream that ends inside a
    // frame fails with "bytes remaining on stream"; read and decode errors are returned as they
    // come.
    boost::asio::awaitable<DecodeResult> next() {
        for (;;) {
            if (auto ready = buffered()) {
                co_return std::move(*ready);
            }
            const auto room = read_buffer_.prepare(min_read_room);
            const auto [ec, count] =
                co_await stream_.async_read_some(boost::asio::buffer(room.data(), room.size()),
                                                 boost::asio::as_tuple(boost::asio::use_awaitable));
            read_buffer_.commit(count);
            if (ec == boost::asio::error::eof) {
                eof_ = true;
            } else if (ec) {
                co_return error_from_asio(ec);
            }
        }
    }

    // What `next` gives when it needs no read: a buffered frame, a decode error, or, once the
    // stream has ended, its last frame or its end. Empty when more bytes have to be read.
    std::optional<DecodeResult> buffered() {
        auto decoded = eof_ ? codec_.decode_eof(read_buffer_) : codec_.decode(read_buffer_);
        if (!decoded || decoded.value() || eof_) {
            return decoded;
        }
        return std::nullopt;
    }

    // A whole buffered frame, taken off the buffer: what `buffered` gives in the common case,
    // without its result's error. Nullopt, with nothing consumed, when `buffered` has anything
    // else to tell (no whole frame yet, an error, the end of the stream).
    std::optional<Frame> buffered_whole() { return codec_.decode_whole(read_buffer_); }

    // Frames `payload` and writes the frame out. The bytes must stay alive until this completes.
    boost::asio::awaitable<platform::Status> send(std::span<const std::uint8_t> payload) {
        if (auto encoded = codec_.encode(payload, write_buffer_); !encoded) {
            co_return encoded;
        }
        co_return co_await flush();
    }

    // Frames a shared payload, releasing it once encoded, and writes the frame out.
    boost::asio::awaitable<platform::Status> send(SharedBytes payload) {
        if (auto encoded = codec_.encode(std::move(payload), write_buffer_); !encoded) {
            co_return encoded;
        }
        co_return co_await flush();
    }

  private:
    // Reads go into at least this much free room, so a read never fetches only a few bytes.
    static constexpr std::size_t min_read_room = 4096;

    boost::asio::awaitable<platform::Status> flush() {
        const auto bytes = write_buffer_.data();
        const auto [ec, count] = co_await boost::asio::async_write(
            stream_, boost::asio::buffer(bytes.data(), bytes.size()),
            boost::asio::as_tuple(boost::asio::use_awaitable));
        // Unsent bytes are dropped on failure: a partial frame cannot be completed later.
        write_buffer_.clear();
        if (ec) {
            co_return error_from_asio(ec);
        }
        // Asio ends a write early, without an error, when the stream takes no bytes at all.
        if (count < bytes.size()) {
            co_return platform::Error::io(platform::IoKind::other,
                                          "failed to write frame to transport");
        }
        co_return platform::Status{};
    }

    Stream stream_;
    BytesCodec codec_;
    ByteBuffer read_buffer_;
    ByteBuffer write_buffer_;
    bool eof_ = false;
};

}  // namespace wmx_common
