// The framed reader and writer over real Unix-domain and TCP sockets, and over a scripted
// in-memory stream that injects short reads, short writes, errors and early ends.
#include "wmx_common/framed_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio.hpp>

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::IoKind;
using wmx_common::FramedStream;

using ByteVec = std::vector<std::uint8_t>;

ByteVec bytes(std::initializer_list<int> values) {
    // Parentheses pick the range constructor, which turns each int into a byte, so callers can
    // write hex literals without narrowing errors. A value above 255 would silently lose its high
    // bits.
    return ByteVec(values.begin(), values.end());
}

ByteVec filled(std::size_t size) {
    ByteVec out(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The pattern repeats only after 256 bytes, because 13 is odd, so lost, doubled or shifted
        // bytes show up in a comparison. It starts 1, 14, 27, 40 whatever the size, which makes a
        // shorter result a prefix of a longer one.
        out[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return out;
}

// Runs one coroutine on `ctx` to completion, rethrowing what escapes it.
template <class F>
void run(asio::io_context& ctx, F&& coroutine) {
    // The callable itself is handed over, not the awaitable it returns, so its captures live as
    // long as the coroutine. The completion handler runs inside ctx.run(), which is how a rethrown
    // exception reaches the caller.
    asio::co_spawn(ctx, std::forward<F>(coroutine), [](std::exception_ptr e) {
        if (e) {
            std::rethrow_exception(e);
        }
    });
    // Returns once the context has no work left, so coroutines spawned on it earlier finish here
    // too. The context is then stopped, and each test runs its context only once.
    ctx.run();
}

// Frames read before an error are kept beside it, so a test can check both what arrived and how
// the stream ended.
struct ReadOutcome {
    std::vector<ByteVec> frames;
    std::optional<platform::Error> error;  // none: the stream ended cleanly
};

template <class Stream>
awaitable<ReadOutcome> read_all(FramedStream<Stream>& framed) {
    ReadOutcome outcome;
    for (;;) {
        // There are three results: a failure, a success holding no frame at the end of the stream,
        // and a success holding a frame, which may be empty. The loop stops at the first failure,
        // even where a further call could still succeed.
        auto next = co_await framed.next();
        if (!next) {
            outcome.error = next.take_error();
            co_return outcome;
        }
        if (!next.value()) {
            co_return outcome;
        }
        // The bytes are copied, so the outcome does not depend on what later reads do with the
        // reader's buffer.
        outcome.frames.push_back(ByteVec(next.value()->begin(), next.value()->end()));
    }
}

// An in-memory stream. Each read returns bytes of the next scripted step (no more than the
// reader's room, the rest stays for the next read) or its error; past the script it reports the
// end of the stream. Writes take at most `max_write` bytes per call and fail with a broken pipe
// once `write_limit` bytes have been written.
class ScriptedStream {
  public:
    using executor_type = asio::any_io_executor;

    // A set error wins over the bytes, which are then ignored. A step with neither gives one
    // successful read of zero bytes.
    struct Step {
        ByteVec bytes;
        boost::system::error_code error;
    };

    ScriptedStream(executor_type executor, std::vector<Step> reads)
        : executor_(std::move(executor)), reads_(reads.begin(), reads.end()) {}

    executor_type get_executor() { return executor_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& bufs) {
                auto [ec, count] = read_step(bufs);
                // The step is already taken, but its result is posted, so the handler never runs
                // inside the initiating call, as asio requires of asynchronous operations.
                asio::post(executor_, asio::append(std::move(handler), ec, count));
            },
            token, buffers);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& bufs) {
                auto [ec, count] = write_step(bufs);
                asio::post(executor_, asio::append(std::move(handler), ec, count));
            },
            token, buffers);
    }

    std::size_t max_write = SIZE_MAX;
    // Counts against the total in `written` over the stream's life, not per call; a test may
    // change it between sends.
    std::size_t write_limit = SIZE_MAX;
    ByteVec written;
    // Failed calls count too.
    std::size_t write_calls = 0;

  private:
    using Completion = std::pair<boost::system::error_code, std::size_t>;

    template <class Buffers>
    Completion read_step(const Buffers& buffers) {
        // The queue stays empty, so every later read reports the end again.
        if (reads_.empty()) {
            return {asio::error::eof, 0};
        }
        Step& step = reads_.front();
        if (step.error) {
            const auto ec = step.error;
            // An error is delivered once; the next read goes on with the following step.
            reads_.pop_front();
            return {ec, 0};
        }
        // Copies the smaller of the two sizes: a step of 100 bytes read into 64 bytes of room
        // returns 64 and keeps 36 at the front of the queue.
        const std::size_t count = asio::buffer_copy(buffers, asio::buffer(step.bytes));
        step.bytes.erase(step.bytes.begin(), step.bytes.begin() + count);
        // A used-up step must go now, or the next read would report a success of zero bytes
        // instead of moving on.
        if (step.bytes.empty()) {
            reads_.pop_front();
        }
        return {{}, count};
    }

    template <class Buffers>
    Completion write_step(const Buffers& buffers) {
        ++write_calls;
        // The inner min keeps the unsigned subtraction from wrapping when the limit is set below
        // what has already been written.
        const std::size_t room = write_limit - std::min(write_limit, written.size());
        // Only the total limit is an error. With `max_write` at 0 and room left, the call succeeds
        // with a count of zero.
        if (room == 0) {
            return {asio::error::broken_pipe, 0};
        }
        const std::size_t count = std::min({asio::buffer_size(buffers), max_write, room});
        const std::size_t at = written.size();
        // Growing may move the storage, so the target pointer is taken only afterwards.
        written.resize(at + count);
        asio::buffer_copy(asio::buffer(written.data() + at, count), buffers, count);
        return {{}, count};
    }

    executor_type executor_;
    std::deque<Step> reads_;
};

using Steps = std::vector<ScriptedStream::Step>;

Steps one_byte_steps(const ByteVec& stream) {
    Steps steps;
    for (auto b : stream) {
        steps.push_back({ByteVec{b}, {}});
    }
    return steps;
}

ReadOutcome read_scripted(Steps steps) {
    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), std::move(steps)));
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(framed); });
    return outcome;
}

TEST(FramedStreamUnix, FramesCrossASocketPairIntact) {
    asio::io_context ctx;
    asio::local::stream_protocol::socket a(ctx), b(ctx);
    asio::local::connect_pair(a, b);
    FramedStream writer(std::move(a));
    FramedStream reader(std::move(b));

    std::vector<ByteVec> payloads;
    // The low two bits of a header count its extra bytes and the rest is the length, so the sizes
    // straddle its steps: 63 << 2 is 252 and fits one byte, 64 << 2 is 256 and needs two, 16384 <<
    // 2 is 65536 and needs three.
    for (std::size_t length : {0, 1, 63, 64, 300, 8192, 16384, 200000}) {
        payloads.push_back(filled(length));
    }
    // The writer shares the context with the reader so that the two interleave. Sending everything
    // before reading could block for good once the socket's buffer is full.
    asio::co_spawn(
        ctx,
        [&]() -> awaitable<void> {
            for (std::size_t i = 0; i + 1 < payloads.size(); ++i) {
                EXPECT_TRUE((co_await writer.send(payloads[i])).ok());
            }
            // The last payload goes through send's shared-pointer form, the others through the
            // plain one.
            auto last = std::make_shared<const ByteVec>(payloads.back());
            EXPECT_TRUE((co_await writer.send(std::move(last))).ok());
            // Ends the stream on a frame boundary. The writer object outlives the run, so without
            // this the reader would wait for more and run() would not return.
            writer.stream().shutdown(asio::socket_base::shutdown_send);
        },
        asio::detached);
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(reader); });

    EXPECT_EQ(payloads, outcome.frames);
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->text;
}

TEST(FramedStreamUnix, PeerClosingInsideAFrameIsAnError) {
    asio::io_context ctx;
    asio::local::stream_protocol::socket a(ctx), b(ctx);
    asio::local::connect_pair(a, b);
    // 0x04 announces one byte, which follows; 0x0C announces three, but only 0x42 comes. The few
    // bytes wait in the socket and stay readable after the close.
    asio::write(a, asio::buffer(bytes({0x04, 0x41, 0x0C, 0x42})));
    a.close();
    FramedStream reader(std::move(b));
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(reader); });

    EXPECT_EQ(std::vector<ByteVec>{bytes({0x41})}, outcome.frames);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ("bytes remaining on stream", outcome.error->text);
}

TEST(FramedStreamTcp, FramesCrossALoopbackConnection) {
    asio::io_context ctx;
    // Port 0 lets the system pick a free port, which the client then learns from the acceptor.
    asio::ip::tcp::acceptor acceptor(ctx, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(ctx);
    // The listening socket queues the connection, so this blocking connect returns before accept()
    // is called on the same thread.
    client.connect(acceptor.local_endpoint());
    FramedStream reader(acceptor.accept());
    FramedStream writer(std::move(client));

    const std::vector<ByteVec> payloads = {filled(3), filled(70000)};
    asio::co_spawn(
        ctx,
        [&]() -> awaitable<void> {
            for (const auto& payload : payloads) {
                EXPECT_TRUE((co_await writer.send(payload)).ok());
            }
            writer.stream().shutdown(asio::socket_base::shutdown_send);
        },
        asio::detached);
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(reader); });

    EXPECT_EQ(payloads, outcome.frames);
    EXPECT_FALSE(outcome.error.has_value());
}

struct ScriptCase {
    const char* name;
    ByteVec stream;
    std::vector<ByteVec> frames;
    bool clean;
};

// Each stream is read whole, then again one byte per read: the outcome must not depend on how
// the bytes were split.
TEST(FramedStreamScripted, EndOfStreamOutcomes) {
    // A header of 0x00 is a whole frame of length zero, not an end. 0x02 announces a header of
    // three bytes, of which two arrive, and 0x0C a payload of three, of which two arrive.
    const std::vector<ScriptCase> cases = {
        {"no bytes", bytes({}), {}, true},
        {"between frames",
         bytes({0x04, 0x41, 0x08, 0x42, 0x43}),
         {bytes({0x41}), bytes({0x42, 0x43})},
         true},
        {"empty frame last", bytes({0x04, 0x41, 0x00}), {bytes({0x41}), bytes({})}, true},
        {"inside a header", bytes({0x04, 0x41, 0x02, 0x00}), {bytes({0x41})}, false},
        {"inside a payload", bytes({0x0C, 0x41, 0x42}), {}, false},
        {"after a header", bytes({0x04, 0x41, 0x08}), {bytes({0x41})}, false},
    };
    for (const auto& c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (split ? " (byte by byte)" : " (one read)"));
            const auto outcome =
                read_scripted(split ? one_byte_steps(c.stream) : Steps{{c.stream, {}}});
            EXPECT_EQ(c.frames, outcome.frames);
            EXPECT_EQ(c.clean, !outcome.error.has_value());
            if (outcome.error) {
                EXPECT_EQ("bytes remaining on stream", outcome.error->text);
                EXPECT_EQ(IoKind::other, outcome.error->kind);
            }
        }
    }
}

TEST(FramedStreamScripted, ReadErrorMidFrameIsReturned) {
    // The stream's own error must come back, not the message for an early end. The third step is
    // never read, because read_all stops at the error.
    const auto outcome = read_scripted({{bytes({0x04, 0x41, 0x0C, 0x42}), {}},
                                        {{}, asio::error::connection_reset},
                                        {bytes({0x43, 0x44}), {}}});
    EXPECT_EQ(std::vector<ByteVec>{bytes({0x41})}, outcome.frames);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(IoKind::connection_reset, outcome.error->kind);
}

TEST(FramedStreamScripted, ReadingContinuesAfterAReadError) {
    asio::io_context ctx;
    // 0x08 announces two bytes. The first arrives before the error and must stay buffered, so that
    // 0x42 completes "AB" afterwards.
    FramedStream framed(ScriptedStream(
        ctx.get_executor(),
        {{bytes({0x08, 0x41}), {}}, {{}, asio::error::interrupted}, {bytes({0x42}), {}}}));
    std::vector<std::string> seen;
    run(ctx, [&]() -> awaitable<void> {
        // Calls next() directly, since read_all would give up at the error.
        for (int i = 0; i < 3; ++i) {
            auto next = co_await framed.next();
            if (!next) {
                seen.push_back("error");
            } else if (!next.value()) {
                seen.push_back("end");
            } else {
                seen.emplace_back(next.value()->begin(), next.value()->end());
            }
        }
    });
    EXPECT_EQ((std::vector<std::string>{"error", "AB", "end"}), seen);
}

// A hostile peer announces 1 GiB and sends 1 MiB: the read buffer grows with what arrived.
TEST(FramedStreamScripted, HugeAnnouncementDoesNotReserveIt) {
    // All 32 bits are set: the low two announce a header of four bytes, and the rest give a length
    // of 2^30 - 1.
    Steps steps = {{bytes({0xFF, 0xFF, 0xFF, 0xFF}), {}}};
    const std::size_t chunks = 16;
    for (std::size_t i = 0; i < chunks; ++i) {
        steps.push_back({filled(64 * 1024), {}});
    }
    steps.push_back({{}, asio::error::connection_reset});

    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), std::move(steps)));
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(framed); });

    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(IoKind::connection_reset, outcome.error->kind);
    // The bound is the header, the 16 * 65536 = 1048576 payload bytes received, and the allowed
    // reserve ahead.
    EXPECT_LE(framed.read_buffer().capacity(),
              4 + chunks * 64 * 1024 + wmx_common::max_reserve_ahead);
}

TEST(FramedStreamScripted, TooBigPacketIsReturned) {
    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), {{bytes({0x04, 0x41, 0x0C}), {}}}));
    // The first frame, of length 1, passes. The second announces 3 and is refused on its header
    // alone, as none of its payload is in the script.
    framed.codec().max_packet_length = 2;
    ReadOutcome outcome;
    run(ctx, [&]() -> awaitable<void> { outcome = co_await read_all(framed); });

    EXPECT_EQ(std::vector<ByteVec>{bytes({0x41})}, outcome.frames);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ("Too big packet", outcome.error->text);
}

TEST(FramedStreamScripted, SendCompletesAcrossShortWrites) {
    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), {}));
    framed.stream().max_write = 3;
    const ByteVec payload = filled(100);
    const ByteVec second = bytes({0x41});
    run(ctx, [&]() -> awaitable<void> {
        EXPECT_TRUE((co_await framed.send(payload)).ok());
        EXPECT_TRUE((co_await framed.send(second)).ok());
    });

    ByteVec expected = bytes({0x91, 0x01});  // (100 << 2) | 1
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.insert(expected.end(), {0x04, 0x41});
    EXPECT_EQ(expected, framed.stream().written);
    // The two frames take 102 and 2 bytes; at three bytes per call that is at least 34 + 1 = 35
    // calls.
    EXPECT_GT(framed.stream().write_calls, 30u);
}

TEST(FramedStreamScripted, WriteFailureIsReturnedAndNotReplayed) {
    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), {}));
    // The frame is 11 bytes, one of header and ten of payload. The header and four payload bytes
    // get through, then the next write fails.
    framed.stream().write_limit = 5;
    const ByteVec cut = filled(10);
    const ByteVec next = bytes({0x41});
    std::vector<platform::Status> results;
    run(ctx, [&]() -> awaitable<void> {
        results.push_back(co_await framed.send(cut));
        // Lifted so that the second send can succeed and show what the first one left behind.
        framed.stream().write_limit = SIZE_MAX;
        results.push_back(co_await framed.send(next));
    });

    ASSERT_EQ(2u, results.size());
    ASSERT_FALSE(results[0].ok());
    EXPECT_EQ(IoKind::broken_pipe, results[0].error().kind);
    EXPECT_TRUE(results[1].ok());
    // The cut-off frame's tail is not sent ahead of the next frame.
    ByteVec expected = bytes({0x28});
    const ByteVec head = filled(4);
    expected.insert(expected.end(), head.begin(), head.end());
    expected.insert(expected.end(), {0x04, 0x41});
    EXPECT_EQ(expected, framed.stream().written);
}

TEST(FramedStreamScripted, AStreamTakingNoBytesFailsTheSend) {
    asio::io_context ctx;
    FramedStream framed(ScriptedStream(ctx.get_executor(), {}));
    // Each write now succeeds without progress, so a send that merely retried until its frame was
    // gone would never finish.
    framed.stream().max_write = 0;
    const ByteVec payload = filled(10);
    std::optional<platform::Status> result;
    run(ctx, [&]() -> awaitable<void> { result = co_await framed.send(payload); });

    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ("failed to write frame to transport", result->error().text);
}

}  // namespace
