// The TCP and tunnel forms of `ByteStream`.
#include "transport/stream.hpp"

#include <algorithm>
#include <cstring>

#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

class SocketStream final : public ByteStream::Impl {
  public:
    explicit SocketStream(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
    ByteStream::executor_type get_executor() override { return socket_.get_executor(); }
    void read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        socket_.async_read_some(buffer, std::move(handler));
    }
    void write_some(asio::const_buffer buffer, ByteStream::IoHandler handler) override {
        socket_.async_write_some(buffer, std::move(handler));
    }
    void write_some_gathered(const ByteStream::WriteBuffers& buffers,
                             ByteStream::IoHandler handler) override {
        socket_.async_write_some(buffers, std::move(handler));
    }
    platform::Result<ByteStream::Endpoint> local_endpoint() const override {
        error_code ec;
        auto local = socket_.local_endpoint(ec);
        if (ec) {
            return wmx_common::error_from_asio(ec);
        }
        return local;
    }
    void close() override {
        error_code ignored;
        socket_.close(ignored);
    }

  private:
    asio::ip::tcp::socket socket_;
};

class TunnelStream final : public ByteStream::Impl {
  public:
    TunnelStream(ByteStream inner, std::vector<std::uint8_t> pending)
        : inner_(std::move(inner)), pending_(std::move(pending)) {}
    ByteStream::executor_type get_executor() override { return inner_.get_executor(); }
    void read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        if (taken_ == pending_.size() || buffer.size() == 0) {
            inner_.async_read_some(buffer, std::move(handler));
            return;
        }
        const auto count = std::min(buffer.size(), pending_.size() - taken_);
        std::memcpy(buffer.data(), pending_.data() + taken_, count);
        taken_ += count;
        if (taken_ == pending_.size()) {
            pending_ = {};
            taken_ = 0;
        }
        asio::post(inner_.get_executor(), asio::append(std::move(handler), error_code(), count));
    }
    void write_some(asio::const_buffer buffer, ByteStream::IoHandler handler) override {
        inner_.async_write_some(buffer, std::move(handler));
    }
    void write_some_gathered(const ByteStream::WriteBuffers& buffers,
                             ByteStream::IoHandler handler) override {
        inner_.async_write_some(buffers, std::move(handler));
    }
    void flush(ByteStream::FlushHandler handler) override {
        inner_.async_flush(std::move(handler));
    }
    platform::Result<ByteStream::Endpoint> local_endpoint() const override {
        return inner_.local_endpoint();
    }
    void close() override { inner_.close(); }

  private:
    ByteStream inner_;
    std::vector<std::uint8_t> pending_;
    std::size_t taken_ = 0;
};

}  // namespace

void ByteStream::Impl::write_some_gathered(const WriteBuffers& buffers, IoHandler handler) {
    write_some(buffers[0], std::move(handler));
}

void ByteStream::Impl::flush(FlushHandler handler) {
    asio::post(get_executor(), asio::append(std::move(handler), error_code()));
}

ByteStream ByteStream::from_socket(asio::ip::tcp::socket socket) {
    return ByteStream(std::make_unique<SocketStream>(std::move(socket)));
}

ByteStream ByteStream::tunnel(ByteStream inner, std::vector<std::uint8_t> pending) {
    return ByteStream(std::make_unique<TunnelStream>(std::move(inner), std::move(pending)));
}

void teardown(boost::beast::role_type, ByteStream& stream, boost::system::error_code& ec) {
    stream.close();
    ec = {};
}

}  // namespace transport
