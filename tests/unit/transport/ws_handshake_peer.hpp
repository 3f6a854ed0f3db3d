// The server's side of a WebSocket opening handshake for tests: reads the client's request up to
// its blank line, keeps it, and writes the answer that a chosen rule builds from it (a proper
// 101 with the accept value of the received key, a wrong accept, another status, ...).
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/core/detail/sha1.hpp>

namespace ws_peer {

// Sec-WebSocket-Accept for a key (RFC 6455 4.2.2): base64 of SHA-1 over key and the fixed GUID.
inline std::string accept_for(std::string_view key) {
    namespace detail = boost::beast::detail;
    const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    detail::sha1_context context;
    detail::init(context);
    detail::update(context, input.data(), input.size());
    unsigned char digest[detail::sha1_context::digest_size];
    detail::finish(context, digest);
    std::string out(detail::base64::encoded_size(sizeof digest), '\0');
    out.resize(detail::base64::encode(out.data(), digest, sizeof digest));
    return out;
}

// The key of a received request, empty when it has none.
inline std::string key_of(const std::string& request) {
    static const std::regex pattern("\r\nSec-WebSocket-Key: ([^\r]*)\r\n");
    std::smatch match;
    return std::regex_search(request, match, pattern) ? match[1].str() : std::string();
}

inline std::string switching(std::string_view accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           std::string(accept) + "\r\n\r\n";
}

// A proper answer to `request`.
inline std::string proper_answer(const std::string& request) {
    return switching(accept_for(key_of(request)));
}

using Answer = std::function<std::string(const std::string& request)>;

// An answer a client must refuse, and the start of the error text it reports for it.
struct WrongAnswer {
    Answer answer;
    const char* error;
};

// A wrong accept value and a refusal by status.
inline std::vector<WrongAnswer> refused_answers() {
    return {
        {[](const std::string&) { return switching("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="); },
         "WebSocket protocol error: "},
        {[](const std::string&) {
             return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
         },
         "HTTP error: 403 Forbidden"},
    };
}

// Reads one request from `stream` into `received` and writes `answer(request)`.
template <class Stream>
boost::asio::awaitable<void> answer_one(Stream& stream, Answer answer, std::string& received) {
    namespace asio = boost::asio;
    std::string buffer;
    auto [ec, count] = co_await asio::async_read_until(
        stream, asio::dynamic_buffer(buffer), "\r\n\r\n", asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    received = buffer.substr(0, count);
    const auto reply = answer(received);
    co_await asio::async_write(stream, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
}

}  // namespace ws_peer
