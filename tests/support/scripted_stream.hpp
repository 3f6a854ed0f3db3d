// An in-memory byte stream with injected failures, for tests of code written against a socket:
// it has the Asio stream interface (`get_executor`, `async_read_some`, `async_write_some`), so
// the framed reader and writer, or a transport over TCP or WebSocket, run over it unchanged.
// Every operation completes through the stream's executor, never inside the call that starts it,
// as on a real socket.
//
// Reads follow a script of steps, each some bytes or an error. A read returns bytes of the
// current step, no more than the reader's room and `max_read` (the rest stays for the next
// read), or the step's error, which is then used up; past the script, the end of the stream.
// Writes take at most `max_write` bytes a call and append them to `written`.
//
// Fail-after-N: `read_fault` and `write_fault` let through exactly `after_bytes` bytes in their
// direction, counted from the stream's creation, and fail every later call in that direction
// with `error`. A call that would cross the limit is cut short at it (a short read or write, as
// when the peer vanishes mid-message), and the next call fails. The count is in bytes, not in
// calls, so a fault lands at the same place in the byte stream however the code under test
// splits its reads and writes: a test can cut an exchange at each of its offsets in turn. A
// fault stays until the test resets it.
//
// `chunked_steps` cuts a text into read steps of lengths taken from the text itself, as the fuzz
// targets of stream readers deliver their input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace test_support {

class ScriptedStream {
  public:
    using executor_type = boost::asio::any_io_executor;
    using Bytes = std::vector<std::uint8_t>;

    // Bytes to read, or (when `error` is set) an error that one read returns.
    struct Step {
        Bytes bytes;
        boost::system::error_code error;
    };

    struct Fault {
        std::size_t after_bytes = 0;
        boost::system::error_code error;
    };

    explicit ScriptedStream(executor_type executor, std::vector<Step> reads = {})
        : executor_(std::move(executor)), reads_(reads.begin(), reads.end()) {}

    executor_type get_executor() const { return executor_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return start(std::forward<Token>(token), read_step(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return start(std::forward<Token>(token), write_step(buffers));
    }

    // Injection settings, which a test may change between operations.
    std::size_t max_read = SIZE_MAX;
    std::size_t max_write = SIZE_MAX;
    std::optional<Fault> read_fault;
    std::optional<Fault> write_fault;

    // What the code under test did.
    Bytes written;
    std::size_t bytes_read = 0;
    std::size_t read_calls = 0;
    std::size_t write_calls = 0;

  private:
    using Completion = std::pair<boost::system::error_code, std::size_t>;

    template <class Token>
    auto start(Token&& token, Completion completion) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, Completion c) {
                boost::asio::post(executor_,
                                  boost::asio::append(std::move(handler), c.first, c.second));
            },
            token, completion);
    }

    // The room a fault leaves in its direction; an error once nothing is left.
    static std::optional<boost::system::error_code> exhausted(const std::optional<Fault>& fault,
                                                              std::size_t done, std::size_t& room) {
        if (!fault) {
            return std::nullopt;
        }
        if (done >= fault->after_bytes) {
            return fault->error;
        }
        room = std::min(room, fault->after_bytes - done);
        return std::nullopt;
    }

    template <class Buffers>
    Completion read_step(const Buffers& buffers) {
        ++read_calls;
        std::size_t room = std::min(boost::asio::buffer_size(buffers), max_read);
        if (boost::asio::buffer_size(buffers) == 0) {
            return {{}, 0};
        }
        if (const auto error = exhausted(read_fault, bytes_read, room)) {
            return {*error, 0};
        }
        if (reads_.empty()) {
            return {boost::asio::error::eof, 0};
        }
        Step& step = reads_.front();
        if (step.error) {
            const auto error = step.error;
            reads_.pop_front();
            return {error, 0};
        }
        const std::size_t count = boost::asio::buffer_copy(
            buffers, boost::asio::buffer(step.bytes.data(), std::min(room, step.bytes.size())));
        step.bytes.erase(step.bytes.begin(),
                         step.bytes.begin() + static_cast<std::ptrdiff_t>(count));
        if (step.bytes.empty()) {
            reads_.pop_front();
        }
        bytes_read += count;
        return {{}, count};
    }

    template <class Buffers>
    Completion write_step(const Buffers& buffers) {
        ++write_calls;
        std::size_t room = std::min(boost::asio::buffer_size(buffers), max_write);
        if (boost::asio::buffer_size(buffers) == 0) {
            return {{}, 0};
        }
        if (const auto error = exhausted(write_fault, bytes_written_, room)) {
            return {*error, 0};
        }
        const std::size_t at = written.size();
        written.resize(at + room);
        boost::asio::buffer_copy(boost::asio::buffer(written.data() + at, room), buffers, room);
        bytes_written_ += room;
        return {{}, room};
    }

    executor_type executor_;
    std::deque<Step> reads_;
    std::size_t bytes_written_ = 0;
};

// Read steps that deliver `text` in order: each step is 1 + (its first byte % `largest`) bytes
// long, the last one cut short at the end of the text. `largest` must not be 0.
inline std::vector<ScriptedStream::Step> chunked_steps(std::string_view text, std::size_t largest) {
    std::vector<ScriptedStream::Step> steps;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = std::min(
            text.size() - at, 1 + std::size_t(static_cast<unsigned char>(text[at])) % largest);
        const auto* first = reinterpret_cast<const std::uint8_t*>(text.data() + at);
        steps.push_back({ScriptedStream::Bytes(first, first + length), {}});
        at += length;
    }
    return steps;
}

}  // namespace test_support
