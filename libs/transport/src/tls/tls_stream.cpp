// The TLS form of `ByteStream`: an Asio SSL stream over the inner byte stream, holding the
// OpenSSL context it was made from for as long as it lives.
#include "transport/tls/tls_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace transport {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// The inner byte stream as the SSL stream's next layer, which must name a lowest layer.
class Layer {
  public:
    using executor_type = ByteStream::executor_type;
    using lowest_layer_type = Layer;

    explicit Layer(ByteStream inner) : inner_(std::move(inner)) {}
    Layer& lowest_layer() { return *this; }
    const Layer& lowest_layer() const { return *this; }
    executor_type get_executor() const { return inner_.get_executor(); }
    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return inner_.async_read_some(buffers, std::forward<Token>(token));
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return inner_.async_write_some(buffers, std::forward<Token>(token));
    }
    ByteStream& inner() { return inner_; }
    const ByteStream& inner() const { return inner_; }

  private:
    ByteStream inner_;
};

class TlsStream final : public ByteStream::Impl {
  public:
    TlsStream(ByteStream inner, std::shared_ptr<asio::ssl::context> context)
        : context_(std::move(context)), stream_(Layer(std::move(inner)), *context_) {}

    asio::ssl::stream<Layer>& ssl() { return stream_; }

    ByteStream::executor_type get_executor() override {
        return stream_.next_layer().get_executor();
    }
    void read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_read_some(buffer, std::move(handler));
    }
    void write_some(asio::const_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_write_some(buffer, std::move(handler));
    }
    // The SSL stream writes from the first buffer only, so a frame header and its payload would
    // leave in two records and, with Nagle's algorithm on, the second waits for the peer's
    // acknowledgement. Small buffers are joined into one record's worth; a large first buffer
    // goes as it is.
    void write_some_gathered(const ByteStream::WriteBuffers& buffers,
                             ByteStream::IoHandler handler) override {
        if (buffers[1].size() == 0 || buffers[0].size() >= kJoinLimit) {
            write_some(buffers[0], std::move(handler));
            return;
        }
        joined_.clear();
        for (const auto& buffer : buffers) {
            const std::size_t room = kJoinLimit - joined_.size();
            const auto* bytes = static_cast<const std::uint8_t*>(buffer.data());
            joined_.insert(joined_.end(), bytes, bytes + std::min(room, buffer.size()));
            if (joined_.size() == kJoinLimit) {
                break;
            }
        }
        stream_.async_write_some(asio::buffer(joined_), std::move(handler));
    }
    platform::Result<ByteStream::Endpoint> local_endpoint() const override {
        return stream_.next_layer().inner().local_endpoint();
    }
    void close() override { stream_.next_layer().inner().close(); }

  private:
    // The most bytes joined for one write: one TLS record.
    static constexpr std::size_t kJoinLimit = 16384;

    std::shared_ptr<asio::ssl::context> context_;
    asio::ssl::stream<Layer> stream_;
    // The joined bytes of the write in progress (writes never overlap).
    std::vector<std::uint8_t> joined_;
};

bool is_ip_literal(const std::string& name) {
    error_code ec;
    asio::ip::make_address(name, ec);
    return !ec;
}

// Sets the name to check and, for host names, the SNI.
bool set_server_name(SSL* ssl, const std::string& name, bool verify) {
    if (is_ip_literal(name)) {
        return !verify || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1;
    }
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
        return false;
    }
    if (!verify) {
        return true;
    }
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    return SSL_set1_host(ssl, name.c_str()) == 1;
}

std::string openssl_reason(const error_code& ec) {
    if (ec.category() == asio::error::get_ssl_category()) {
        if (const char* reason = ERR_reason_error_string(static_cast<unsigned long>(ec.value()))) {
            return reason;
        }
    }
    if (ec == asio::ssl::error::stream_truncated) {
        return "unexpected end of stream during the TLS handshake";
    }
    return ec.message();
}

TlsError handshake_error(SSL* ssl, const error_code& ec, bool verify) {
    const long verified = SSL_get_verify_result(ssl);
    const bool rejected = verify && verified != X509_V_OK;
    auto text = openssl_reason(ec);
    if (rejected) {
        text = fmt::format("{} ({})", text, X509_verify_cert_error_string(verified));
    }
    auto error = ec.category() == asio::error::get_ssl_category()
                     ? platform::Error::io(platform::IoKind::invalid_data, text)
                     : platform::Error::io(platform::io_kind_from_errno(ec.value()), text);
    if (ec == asio::error::operation_aborted) {
        error.kind = platform::IoKind::interrupted;
    }
    return TlsError{std::move(error), rejected};
}

}  // namespace

asio::awaitable<TlsResult<ByteStream>> tls_client_handshake(ByteStream inner,
                                                            TlsConnector connector,
                                                            std::string server_name) {
    auto stream = std::make_unique<TlsStream>(std::move(inner), connector.context);
    SSL* ssl = stream->ssl().native_handle();
    if (!set_server_name(ssl, server_name, connector.verify)) {
        co_return TlsError{platform::Error::io(platform::IoKind::invalid_input,
                                               "cannot set the TLS server name " + server_name),
                           false};
    }
    const auto [ec] = co_await stream->ssl().async_handshake(asio::ssl::stream_base::client,
                                                             asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return handshake_error(ssl, ec, connector.verify);
    }
    co_return ByteStream(std::move(stream));
}

}  // namespace transport
