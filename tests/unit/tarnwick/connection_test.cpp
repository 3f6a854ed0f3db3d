// IPC connections over real Unix-domain sockets: frame boundaries across reads, the ends of the
// stream, time-outs that leave the connection usable, a vanished peer, and the client connect.
#include "ipc/connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "support/io_run.hpp"

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::IoKind;
using tarnwick::ipc::IpcConnection;
using tarnwick::ipc::Socket;
using test_support::run_until_done;

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// One connection under test and the raw socket of its peer.
struct Pair {
    // Both sockets belong to the context, so it must outlive the pair; the tests declare it first.
    // The connection is built in the body because it takes over a socket that must be connected
    // beforehand.
    explicit Pair(asio::io_context& ctx) : peer(ctx) {
        Socket ours(ctx);
        asio::local::connect_pair(ours, peer);
        connection.emplace(std::move(ours));
    }

    void peer_write(const Bytes& bytes) {
        // Writing straight to the descriptor bypasses the context, so the bytes are in the
        // kernel's buffer when the call returns, before any read by the connection has to run.
        ASSERT_EQ(::write(peer.native_handle(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void peer_close() { peer.close(); }

    Socket peer;
    std::optional<IpcConnection> connection;
};

// The next frame as bytes, or the error's text prefixed by "error: ".
awaitable<std::string> next_text(IpcConnection& c) {
    auto frame = co_await c.next_frame();
    if (!frame) {
        co_return "error: " + frame.error().text;
    }
    co_return std::string(frame->begin(), frame->end());
}

TEST(IpcConnection, FramesSentTogetherComeOutOneByOne) {
    asio::io_context ctx;
    Pair p(ctx);
    // A one-byte header is the payload length shifted left by two: 0x0c is 3 << 2, and 0x00
    // announces an empty payload.
    p.peer_write({0x0c, 'o', 'n', 'e', 0x0c, 't', 'w', 'o', 0x00});

    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "one");
    // The peer goes away; the frames already read must still come out.
    p.peer_close();
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "two");
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "");  // an empty frame
    // An end of stream between two frames is reported this way too, not as an empty frame.
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "error: reset by the peer");
}

// What `buffered_frame` gives: the frame's text, the error's text, or "read" when the socket
// has to be read first.
std::string buffered_text(IpcConnection& c) {
    auto frame = c.buffered_frame();
    if (!frame) {
        return "read";
    }
    if (!*frame) {
        return "error: " + frame->error().text;
    }
    return std::string((*frame)->begin(), (*frame)->end());
}

TEST(IpcConnection, BufferedFramesComeOutWithoutReadingTheSocket) {
    asio::io_context ctx;
    Pair p(ctx);
    EXPECT_EQ(buffered_text(*p.connection), "read");  // nothing read yet
    // Two whole frames and the first half of a third in one write.
    p.peer_write({0x0c, 'o', 'n', 'e', 0x0c, 't', 'w', 'o', 0x14, 't', 'h'});

    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "one");
    // No run of the context from here on: the buffered frame needs no read.
    EXPECT_EQ(buffered_text(*p.connection), "two");
    EXPECT_EQ(buffered_text(*p.connection), "read");  // the third is not whole yet
    p.peer_write(text_bytes("ree"));
    EXPECT_EQ(buffered_text(*p.connection), "read");  // its rest is still in the socket
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "three");
    p.peer_close();
    EXPECT_EQ(buffered_text(*p.connection), "read");  // the end is not seen before a read
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "error: reset by the peer");
    // Once failed, the connection says so without reading.
    EXPECT_EQ(buffered_text(*p.connection), "error: reset by the peer");
}

TEST(IpcConnection, AFailureFoundByAReadIsKeptForTheBufferedPath) {
    asio::io_context ctx;
    Pair p(ctx);
    p.peer_write({0x0c, 'o', 'n', 'e', 0x10, 'a', 'b'});  // then half a frame
    p.peer_close();
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "one");
    // The read that found "one" took the half frame too but not the end, which only a read
    // can see.
    EXPECT_EQ(buffered_text(*p.connection), "read");
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "error: bytes remaining on stream");
    EXPECT_EQ(buffered_text(*p.connection), "error: reset by the peer");
}

TEST(IpcConnection, APayloadArrivingOverManyReadsIsYieldedOnceWhole) {
    asio::io_context ctx;
    Pair p(ctx);
    std::string payload(20000, 'x');
    payload[0] = 'a';
    payload.back() = 'z';
    // 20000 << 2 | 2 is 80002, or 0x13882, sent low byte first as 82 38 01. The low bits are 2 for
    // three header bytes and 0 for a single one.
    constexpr std::uint32_t header = 20000 << 2 | 2;                    // three header bytes
    p.peer_write({header & 0xff, (header >> 8) & 0xff, header >> 16});  // the header alone first

    std::optional<std::string> got;
    asio::co_spawn(ctx, next_text(*p.connection),
                   [&](std::exception_ptr, std::string text) { got = std::move(text); });
    // Gives the reader time to take the header alone, so that the payload starts in a later read.
    test_support::run_for(ctx, std::chrono::milliseconds(20));
    // Seven writes: six of 3000 bytes and a last one of 2000. The check stands before each write,
    // so it covers every incomplete state up to 18000 bytes.
    for (std::size_t at = 0; at < payload.size(); at += 3000) {
        EXPECT_FALSE(got.has_value());
        p.peer_write(text_bytes(std::string_view(payload).substr(at, 3000)));
        test_support::run_for(ctx, std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(test_support::run_until(ctx, [&] { return got.has_value(); }));
    EXPECT_EQ(got->size(), payload.size());
    // Comparing inside EXPECT_TRUE keeps 20000 characters out of the failure message.
    EXPECT_TRUE(*got == payload);
}

TEST(IpcConnection, EndInsideAFrameFailsAndStaysFailed) {
    asio::io_context ctx;
    Pair p(ctx);
    p.peer_write({0x10, 'a', 'b'});  // four bytes announced, two sent
    p.peer_close();

    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "error: bytes remaining on stream");
    // The cut frame is reported once; after that the call gives the plain end of stream and never
    // the two stray bytes.
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "error: reset by the peer");
}

TEST(IpcConnection, TimeOutLeavesThePartialFrameForTheNextCall) {
    asio::io_context ctx;
    Pair p(ctx);
    p.peer_write({0x10, 'a', 'b'});

    // The header and two of the four bytes are there, so the wait can end only by the deadline.
    auto timed = run_until_done(ctx, p.connection->next_frame_timeout(50));
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error().text, "deadline has elapsed");
    EXPECT_EQ(timed.error().kind, IoKind::timed_out);

    p.peer_write({'c', 'd'});
    // "abcd" shows that the timed-out call neither dropped "ab" nor lost its place in the frame.
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "abcd");
}

TEST(IpcConnection, ABufferedFrameWinsOverAnElapsedDeadline) {
    asio::io_context ctx;
    Pair p(ctx);
    p.peer_write({0x04, 'a', 0x04, 'b'});
    EXPECT_EQ(run_until_done(ctx, next_text(*p.connection)), "a");  // "b" is buffered now

    // The coroutine uses the lambda's captures, and the temporary lambda lives until the end of
    // this full expression, which includes the whole run.
    auto frame = run_until_done(ctx, [&]() -> awaitable<std::string> {
        // A limit of 0 has passed at once, yet a frame that needs no further read must still be
        // handed out.
        auto f = co_await p.connection->next_frame_timeout(0);
        co_return f ? std::string(f->begin(), f->end()) : f.error().text;
    }());
    EXPECT_EQ(frame, "b");
}

TEST(IpcConnection, AnOverflowingTimeOutMeansNoTimeOut) {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = tarnwick::ipc::deadline_after(std::numeric_limits<std::uint64_t>::max());
    // The largest 64-bit count of milliseconds does not fit the clock, so the deadline must land
    // far ahead, at least 29 years, and not wrap into the past.
    EXPECT_GT(deadline - now, std::chrono::hours(24 * 365 * 29));
    const auto near = tarnwick::ipc::deadline_after(1500);
    EXPECT_GE(near - now, std::chrono::milliseconds(1500));
    // The upper bound catches a mix-up of units: 1500 taken as seconds would be 25 minutes.
    EXPECT_LT(near - now, std::chrono::seconds(60));
}

TEST(IpcConnection, SendToAVanishedPeerFailsWithoutEndingTheProcess) {
    asio::io_context ctx;
    Pair p(ctx);
    p.peer_close();
    const Bytes big(256 * 1024, 0x55);

    // Writing to a closed socket raises SIGPIPE by default, which would end the test process; the
    // failure has to come back as an error.
    auto sent = run_until_done(ctx, p.connection->send_frame(big));
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().kind == IoKind::broken_pipe ||
                sent.error().kind == IoKind::connection_reset)
        << sent.error().text;
}

// The peer sends many frames and closes before any reply: each reply fails, none waits, every
// frame still comes out, and the stream then ends.
TEST(IpcConnection, RepliesToAPeerThatHasClosedFailAndTheFramesStillComeOut) {
    asio::io_context ctx;
    Pair p(ctx);
    constexpr int kFrames = 50;
    Bytes frames;
    for (int i = 0; i < kFrames; ++i) {
        // The 50 frames make 200 bytes, which fit the socket's buffer, so the write completes
        // although nobody reads yet.
        frames.insert(frames.end(), {0x0c, 'o', 'n', 'e'});
    }
    p.peer_write(frames);
    p.peer_close();

    const Bytes answer = text_bytes("answer");
    int read = 0;
    std::vector<std::string> send_errors;
    std::optional<std::string> end;
    // The lambda needs a name because the coroutine goes on using its captures after co_spawn
    // returns; a temporary would be gone by then.
    auto serve = [&]() -> awaitable<void> {
        for (;;) {
            auto frame = co_await p.connection->next_frame();
            if (!frame) {
                end = frame.error().text;
                co_return;
            }
            ++read;
            auto sent = co_await p.connection->send_frame(answer);
            // A failed reply is only noted and the loop reads on, since the frames already
            // received must still come out.
            send_errors.push_back(sent.ok() ? "sent" : sent.error().text);
        }
    };
    asio::co_spawn(ctx, serve(), asio::detached);
    test_support::run_until_idle(ctx);

    // If a read or a reply waited forever, the end would stay unset, and the message tells how far
    // the loop got.
    ASSERT_TRUE(end.has_value()) << "stuck after " << read << " frames and " << send_errors.size()
                                 << " replies";
    EXPECT_EQ(*end, "reset by the peer");
    EXPECT_EQ(read, kFrames);
    EXPECT_EQ(send_errors, std::vector<std::string>(kFrames, "Broken pipe (os error 32)"));
}

TEST(IpcConnection, SendWritesOneWholeFrame) {
    asio::io_context ctx;
    Pair p(ctx);
    auto sent = run_until_done(ctx, p.connection->send_frame(text_bytes("ping")));
    ASSERT_TRUE(sent.ok()) << sent.error().text;

    std::uint8_t got[16] = {};
    // One header byte and four letters make 5. The buffer has room for 16, so surplus bytes would
    // raise the count.
    ASSERT_EQ(::read(p.peer.native_handle(), got, sizeof got), 5);
    EXPECT_EQ(Bytes(got, got + 5), (Bytes{0x10, 'p', 'i', 'n', 'g'}));
}

// A message as its JSON text, "no message" for a skipped frame, or the error's text prefixed by
// "error: ".
std::string describe(const tarnwick::ipc::NextMessage& message) {
    if (!message) {
        return "error: " + message.error().text;
    }
    // A message that is no error holds either the data or the mark of a skipped frame; get_if
    // gives null for the latter.
    if (const auto* data = std::get_if<tarnwick::ipc::Data>(&*message)) {
        return tarnwick::ipc::write_data_json(*data);
    }
    return "no message";
}

std::string next_message(asio::io_context& ctx, IpcConnection& c) {
    return describe(run_until_done(ctx, c.next()));
}

std::string next_message(asio::io_context& ctx, IpcConnection& c, std::uint64_t ms) {
    return describe(run_until_done(ctx, c.next_timeout(ms)));
}

Bytes framed(std::string_view text) {
    // One header byte holds lengths up to 63, since 64 << 2 no longer fits in it. The "dark"
    // message has 24 characters, so its header is 24 << 2 = 96.
    std::string frame(1, static_cast<char>(text.size() << 2));
    frame += text;
    return Bytes(frame.begin(), frame.end());
}

TEST(IpcConnectionMessages, AFrameThatIsNoMessageIsConsumedAndTheNextOneRead) {
    asio::io_context ctx;
    Pair p(ctx);
    Bytes bytes = framed(R"({"t":"NoSuchVariant","c":null})");
    const Bytes good = framed(R"({"t":"Theme","c":"dark"})");
    bytes.insert(bytes.end(), good.begin(), good.end());
    p.peer_write(bytes);
    p.peer_close();  // right after the frames: both still come out first

    // An unknown variant costs only its own frame: the call returns without an error and the
    // stream stays in step.
    EXPECT_EQ(next_message(ctx, *p.connection), "no message");
    EXPECT_EQ(next_message(ctx, *p.connection), R"({"t":"Theme","c":"dark"})");
    EXPECT_EQ(next_message(ctx, *p.connection), "error: reset by the peer");
}

TEST(IpcConnectionMessages, SendWritesTheCompactTextAsOneFrame) {
    asio::io_context ctx;
    Pair p(ctx);
    const tarnwick::ipc::Data message = tarnwick::ipc::data::Theme{"dark"};

    ASSERT_TRUE(run_until_done(ctx, p.connection->send(message)).ok());

    std::uint8_t got[64] = {};
    const ssize_t n = ::read(p.peer.native_handle(), got, sizeof got);
    // A failed read returns -1, which max turns into an empty range, so the comparison fails
    // instead of reading before the buffer.
    EXPECT_EQ(Bytes(got, got + std::max<ssize_t>(n, 0)), framed(R"({"t":"Theme","c":"dark"})"));
}

TEST(IpcConnectionMessages, ATimedOutWaitLeavesTheConnectionUsable) {
    asio::io_context ctx;
    Pair p(ctx);
    EXPECT_EQ(next_message(ctx, *p.connection, 100), "error: deadline has elapsed");

    p.peer_write(framed(R"({"t":"Theme","c":"late"})"));
    // The limit applies to one call only; the earlier time-out leaves nothing behind that could
    // cut this wait short.
    EXPECT_EQ(next_message(ctx, *p.connection, 1000), R"({"t":"Theme","c":"late"})");
}

// connect_path against sockets in a folder of the test's own.
class IpcConnect : public ::testing::Test {
  protected:
    // The path is taken by value, so the coroutine owns its copy while it is suspended; a
    // reference to the caller's temporary could dangle.
    awaitable<std::string> connect_text(std::uint64_t ms, std::string path) {
        auto c = co_await tarnwick::ipc::connect_path(ms, path);
        co_return c ? std::string("connected") : c.error().text;
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    asio::io_context ctx_;
    ipc_test::ShortTempDir dir_;
};

TEST_F(IpcConnect, ReachesAListeningServer) {
    // Nothing accepts here: the kernel completes a connect as soon as the listener's backlog has
    // room.
    asio::local::stream_protocol::acceptor server(ctx_, path("s"));
    EXPECT_EQ(run_until_done(ctx_, connect_text(1000, path("s"))), "connected");
}

TEST_F(IpcConnect, FailsAtOnceWhereNobodyListens) {
    {
        asio::local::stream_protocol::acceptor gone(ctx_, path("s"));
    }  // the socket file stays, its server is gone
    // The clock spans both attempts. Each may take 5 seconds, so finishing within 2 shows that the
    // errors return without waiting for the deadline.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_until_done(ctx_, connect_text(5000, path("s"))),
              "Connection refused (os error 111)");
    EXPECT_EQ(run_until_done(ctx_, connect_text(5000, path("missing"))),
              "No such file or directory (os error 2)");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST_F(IpcConnect, RefusesPathsTheAddressCannotHold) {
    // "/tmp/" has 5 bytes and 99 more follow, which is one over the limit.
    const std::string too_long = "/tmp/" + std::string(99, 'p');  // 104 bytes
    EXPECT_EQ(run_until_done(ctx_, connect_text(1000, too_long)),
              "socket path is longer than 103 bytes");
    // The explicit length of 8 keeps the NUL and the "b"; without it the string would end at
    // "/tmp/a".
    EXPECT_EQ(run_until_done(ctx_, connect_text(1000, std::string("/tmp/a\0b", 8))),
              "socket path contains a NUL byte");
}

TEST_F(IpcConnect, GivesUpAtTheDeadlineWhenTheServerTakesNoOne) {
    // A listener that never accepts and whose backlog is full.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = tarnwick::ipc::socket_address(path("busy"));
    ASSERT_TRUE(address.ok());
    ASSERT_EQ(::bind(server, address->data(), static_cast<socklen_t>(address->size())), 0);
    ASSERT_EQ(::listen(server, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, because a connect to a full backlog would otherwise hang the test. Some of
        // the four are expected to fail, so their results are ignored.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, address->data(), static_cast<socklen_t>(address->size()));
        // The descriptors stay open until the end, so that the pending connections go on filling
        // the backlog.
        fillers.push_back(fd);
    }

    // A non-blocking connect to a full Unix-domain backlog fails with EAGAIN at once; the expected
    // text shows that this is not passed on and the call lasts until its deadline.
    EXPECT_EQ(run_until_done(ctx_, connect_text(200, path("busy"))), "deadline has elapsed");

    for (const int fd : fillers) {
        ::close(fd);
    }
    ::close(server);
}

}  // namespace
