// The HTTP CONNECT handshake: the request, the reading of the reply header within its bound,
// and the reply's check by a Beast response parser that takes at most 16 fields.
#include <sodium.h>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/utf8.hpp"
#include "transport/proxy.hpp"
#include "wmx_common/framed_stream.hpp"
#include "wmx_common/sodium.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using Kind = ProxyError::Kind;

constexpr std::size_t max_header_length = 4096;
constexpr std::size_t max_fields = 16;
constexpr std::size_t buffer_size = 8192;

// A response parser that keeps the status code and refuses a 17th field.
class ConnectReplyParser : public http::basic_parser<false> {
  public:
    unsigned status = 0;

  private:
    void on_request_impl(http::verb, boost::beast::string_view, boost::beast::string_view, int,
                         error_code&) override {}
    void on_response_impl(int code, boost::beast::string_view, int, error_code&) override {
        status = unsigned(code);
    }
    void on_field_impl(http::field, boost::beast::string_view, boost::beast::string_view,
                       error_code& ec) override {
        if (++fields_ > max_fields) {
            ec = http::error::header_limit;
        }
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
    std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
        return body.size();
    }
    void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                   error_code&) override {
        return body.size();
    }
    void on_finish_impl(error_code&) override {}

    std::size_t fields_ = 0;
};

std::string base64(std::string_view bytes) {
    wmx_common::ensure_sodium();
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Reads the reply header: the bytes up to and including the first empty line. The rest of the
// buffer stays for the tunnel.
class HeaderReader {
  public:
    explicit HeaderReader(ByteStream& stream) : stream_(stream) { buffer_.reserve(buffer_size); }

    asio::awaitable<std::optional<ProxyError>> read() {
        for (;;) {
            if (auto outcome = scan()) {
                co_return *outcome;
            }
            if (buffer_.size() == buffer_size) {
                compact();
            }
            const auto start = buffer_.size();
            buffer_.resize(buffer_size);
            const auto [ec, count] = co_await stream_.async_read_some(
                asio::buffer(buffer_.data() + start, buffer_size - start),
                asio::as_tuple(asio::use_awaitable));
            buffer_.resize(start + count);
            if (ec == asio::error::eof || (!ec && count == 0)) {
                co_return ProxyError::with_text(Kind::EndOfFile, {});
            }
            if (ec) {
                co_return ProxyError::from_io(wmx_common::error_from_asio(ec));
            }
        }
    }

    const std::string& header() const { return header_; }
    std::vector<std::uint8_t> rest() const {
        return std::vector<std::uint8_t>(buffer_.begin() + std::ptrdiff_t(scanned_), buffer_.end());
    }

  private:
    // Takes the complete lines in the buffer. Returns an outcome once the header has ended
    // (nullopt inside: done) or failed; nothing when more bytes are needed.
    std::optional<std::optional<ProxyError>> scan() {
        for (;;) {
            const auto* begin = reinterpret_cast<const char*>(buffer_.data());
            const std::string_view unread(begin + scanned_, buffer_.size() - scanned_);
            const auto newline = unread.find('\n');
            if (newline == unread.npos) {
                if (header_.size() + unread.size() > max_header_length) {
                    return too_long();
                }
                return std::nullopt;
            }
            const auto line = unread.substr(0, newline + 1);
            if (!platform::is_valid_utf8(line)) {
                return ProxyError::from_io(platform::Error::io(
                    platform::IoKind::invalid_data, "stream did not contain valid UTF-8"));
            }
            header_ += line;
            scanned_ += line.size();
            if (header_.size() > max_header_length) {
                return too_long();
            }
            if (header_.size() >= 4 && header_.compare(header_.size() - 4, 4, "\r\n\r\n") == 0) {
                return std::optional<ProxyError>();
            }
        }
    }

    // Reading stops as soon as the header passes its bound.
    static std::optional<ProxyError> too_long() {
        return ProxyError::with_number(Kind::MaximumResponseHeaderLengthExceeded,
                                       max_header_length + 1);
    }

    void compact() {
        buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(scanned_));
        scanned_ = 0;
    }

    ByteStream& stream_;
    std::vector<std::uint8_t> buffer_;
    std::size_t scanned_ = 0;  // buffer bytes already in the header
    std::string header_;
};

}  // namespace

std::string build_connect_request(const Proxy& proxy, std::string_view host, std::uint16_t port) {
    auto request = fmt::format("CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\n", host, port);
    if (proxy.credentials) {
        const auto pair = proxy.credentials->username + ":" + proxy.credentials->password;
        request += fmt::format("Proxy-Authorization: Basic {}\r\n", base64(pair));
    }
    return request + "\r\n";
}

std::optional<ProxyError> check_connect_reply(std::string_view header) {
    // Empty lines before the status line are skipped.
    while (header.starts_with("\r\n") || header.starts_with("\n")) {
        header.remove_prefix(header[0] == '\r' ? 2 : 1);
    }
    if (header.empty()) {
        return ProxyError::with_text(Kind::NoHttpCode, {});
    }
    ConnectReplyParser parser;
    parser.eager(false);
    error_code ec;
    parser.put(asio::buffer(header.data(), header.size()), ec);
    if (!ec && !parser.is_header_done()) {
        ec = http::error::need_more;
    }
    if (ec) {
        return ProxyError::with_text(Kind::HttpParseError, ec.message());
    }
    if (parser.status == 0) {
        return ProxyError::with_text(Kind::NoHttpCode, {});
    }
    if (parser.status != 200) {
        return ProxyError::with_number(Kind::HttpCode200, parser.status);
    }
    return std::nullopt;
}

asio::awaitable<ProxyResult<ByteStream>> http_connect_handshake(ByteStream stream, Proxy proxy,
                                                                TargetAddress target) {
    const auto [host, port] = target_host_port(target);
    const auto request = build_connect_request(proxy, host, port);
    const auto [ec, written] = co_await asio::async_write(stream, asio::buffer(request),
                                                          asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return ProxyError::from_io(wmx_common::error_from_asio(ec));
    }
    if (written < request.size()) {
        co_return ProxyError::from_io(
            platform::Error::io(platform::IoKind::write_zero, "failed to write whole buffer"));
    }
    const auto [flush_ec] = co_await stream.async_flush(asio::as_tuple(asio::use_awaitable));
    if (flush_ec) {
        co_return ProxyError::from_io(wmx_common::error_from_asio(flush_ec));
    }
    HeaderReader reader(stream);
    if (auto failed = co_await reader.read()) {
        co_return std::move(*failed);
    }
    if (auto refused = check_connect_reply(reader.header())) {
        co_return std::move(*refused);
    }
    auto rest = reader.rest();
    co_return ByteStream::tunnel(std::move(stream), std::move(rest));
}

}  // namespace transport
