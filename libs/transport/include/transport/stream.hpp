// `ByteStream`: the byte stream under every transport connection, whatever carries it (a TCP
// socket, a tunnel through an HTTP proxy, an in-memory stream in tests).
//
// It is a type-erased Asio stream (AsyncReadStream and AsyncWriteStream, completion handlers
// held in `any_completion_handler`), so framed readers and Beast's WebSocket stream run over it
// unchanged. Beyond reads and writes it has `async_flush` (for layers that buffer writes; plain
// sockets and tunnels have nothing to flush), the local socket address of the connection, and
// `close`. A read uses the first non-empty buffer of its sequence, as `read_some` may. A write
// hands the stream up to eight non-empty buffers: a socket writes them in one gather write, so
// that a frame header and its payload leave together (written apart, Nagle's algorithm holds the
// payload back until the header is acknowledged); other streams write from the first. Operations
// complete through the stream's executor, never inside the call.
//
// The tunnel form first hands out the bytes that a proxy handshake read past its reply, then
// reads the stream under it.
//
// Beast's `teardown` for a `ByteStream` only closes it: a dropped WebSocket sends nothing more.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include "platform/result.hpp"

namespace transport {

class ByteStream {
  public:
    using executor_type = boost::asio::any_io_executor;
    using IoHandler =
        boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using FlushHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    using Endpoint = boost::asio::ip::tcp::endpoint;
    // The non-empty buffers of a write, in order; unused entries are empty.
    using WriteBuffers = std::array<boost::asio::const_buffer, 8>;

    // What a concrete stream provides.
    class Impl {
      public:
        virtual ~Impl() = default;
        virtual executor_type get_executor() = 0;
        virtual void read_some(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
        virtual void write_some(boost::asio::const_buffer buffer, IoHandler handler) = 0;
        // Writes from several buffers where the stream can; by default from the first.
        virtual void write_some_gathered(const WriteBuffers& buffers, IoHandler handler);
        virtual void flush(FlushHandler handler);
        virtual platform::Result<Endpoint> local_endpoint() const = 0;
        virtual void close() = 0;
    };

    explicit ByteStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
    ByteStream(ByteStream&&) noexcept = default;
    ByteStream& operator=(ByteStream&&) noexcept = default;

    // A connected TCP socket.
    static ByteStream from_socket(boost::asio::ip::tcp::socket socket);
    // A tunnel over `inner` whose first bytes are `pending`.
    static ByteStream tunnel(ByteStream inner, std::vector<std::uint8_t> pending);
    // Any other Asio stream (tests), reporting `local` as its local address.
    template <class Stream>
    static ByteStream adapt(Stream stream, std::optional<Endpoint> local = std::nullopt);

    executor_type get_executor() const { return impl_->get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, boost::asio::mutable_buffer buffer) {
                impl->read_some(buffer, IoHandler(std::move(handler)));
            },
            token, impl_.get(), first_buffer<boost::asio::mutable_buffer>(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Impl* impl, const WriteBuffers& gathered) {
                impl->write_some_gathered(gathered, IoHandler(std::move(handler)));
            },
            token, impl_.get(), gather(buffers));
    }

    template <class Token>
    auto async_flush(Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
            [](auto handler, Impl* impl) { impl->flush(FlushHandler(std::move(handler))); }, token,
            impl_.get());
    }

    // The local socket address of the connection (for a tunnel, of the connection to the proxy).
    platform::Result<Endpoint> local_endpoint() const { return impl_->local_endpoint(); }
    void close() { impl_->close(); }

  private:
    template <class Buffer, class Buffers>
    static Buffer first_buffer(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            Buffer buffer(*it);
            if (buffer.size() != 0) {
                return buffer;
            }
        }
        return Buffer();
    }

    template <class Buffers>
    static WriteBuffers gather(const Buffers& buffers) {
        WriteBuffers gathered;
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < gathered.size(); ++it) {
            boost::asio::const_buffer buffer(*it);
            if (buffer.size() != 0) {
                gathered[count++] = buffer;
            }
        }
        return gathered;
    }

    std::unique_ptr<Impl> impl_;
};

namespace detail {

template <class Stream>
class AdaptedStream final : public ByteStream::Impl {
  public:
    AdaptedStream(Stream stream, std::optional<ByteStream::Endpoint> local)
        : stream_(std::move(stream)), local_(local) {}
    ByteStream::executor_type get_executor() override { return stream_.get_executor(); }
    void read_some(boost::asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_read_some(buffer, std::move(handler));
    }
    void write_some(boost::asio::const_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_write_some(buffer, std::move(handler));
    }
    platform::Result<ByteStream::Endpoint> local_endpoint() const override {
        if (!local_) {
            return platform::Error::io(platform::IoKind::not_found, "stream has no local address");
        }
        return *local_;
    }
    void close() override {
        if constexpr (requires(Stream & s) { s.close(); }) {
            stream_.close();
        }
    }

  private:
    Stream stream_;
    std::optional<ByteStream::Endpoint> local_;
};

}  // namespace detail

template <class Stream>
ByteStream ByteStream::adapt(Stream stream, std::optional<Endpoint> local) {
    return ByteStream(std::make_unique<detail::AdaptedStream<Stream>>(std::move(stream), local));
}

// Beast's way to close a stream (on a time-out of its own).
inline void beast_close_socket(ByteStream& stream) {
    stream.close();
}

// Beast's WebSocket teardown: close, send nothing.
void teardown(boost::beast::role_type role, ByteStream& stream, boost::system::error_code& ec);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type, ByteStream& stream, TeardownHandler&& handler) {
    stream.close();
    boost::asio::post(
        stream.get_executor(),
        boost::asio::append(std::forward<TeardownHandler>(handler), boost::system::error_code()));
}

}  // namespace transport
