// `TcpTransport` over an in-memory byte stream: the frame reader's ends and errors, the sends'
// flush rules (short and zero-byte writes, failed and abandoned sends, the back-pressure flush),
// sealed frames, and the send and read time-outs.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "support/scripted_stream.hpp"
#include "transport/tcp.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;
using test_support::ScriptedStream;
using transport::ByteStream;
using transport::FrameCipher;
using transport::FrameResult;
using transport::TcpTransport;
using Bytes = std::vector<std::uint8_t>;

// The steered stream reports this endpoint as its own and the transport is given the same one, so
// no test here opens a socket.
const tcp::endpoint kLocal(make_address("127.0.0.1"), 4242);

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One frame on the wire: its shortest header, then the payload.
Bytes framed(const Bytes& payload) {
    // A one-byte header holds the length shifted left by two, so 5 payload bytes get 0x14 and 16
    // get 0x40. Larger payloads take more header bytes: 1000 needs two.
    const auto header = wmx_common::header_for_length(payload.size()).value();
    Bytes out(header.view().begin(), header.view().end());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes framed(std::string_view payload) {
    return framed(bytes_of(payload));
}

// Joins frames and loose bytes into one run, so that a single scripted chunk can hold several
// frames or stop in the middle of one.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// The test's key: 00 01 ... 1F.
std::array<std::uint8_t, 32> test_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    return key;
}

// `plain` sealed with libsodium itself under the counter `counter`.
Bytes sealed(std::string_view plain, std::uint64_t counter) {
    // The nonce is the counter in its first eight bytes, lowest byte first, and zeros after them.
    // Counter 0x0102 therefore starts the nonce with 02 01.
    std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[std::size_t(i)] = std::uint8_t(counter >> (8 * i));
    }
    // The sealed form is the tag followed by the ciphertext, so it is always 16 bytes longer than
    // the plaintext; an empty plaintext still gives 16 bytes.
    Bytes out(plain.size() + crypto_secretbox_MACBYTES);
    const auto key = test_key();
    crypto_secretbox_easy(out.data(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                          plain.size(), nonce.data(), key.data());
    return out;
}

// Reads and writes past these byte counts never complete until they are cancelled.
struct Stall {
    // An empty optional means no stall. The limits are compared with the running totals when an
    // operation starts, so one that starts below its limit may still carry the total past it.
    std::optional<std::size_t> reads_after;
    std::optional<std::size_t> writes_after;
};

// A byte stream over a scripted stream that the test keeps and steers.
class SteeredStream final : public ByteStream::Impl {
  public:
    // Both references must outlive the stream. `Wire` sees to that by declaring the stall and the
    // scripted stream ahead of the transport that owns this object.
    SteeredStream(ScriptedStream& scripted, Stall& stall) : scripted_(scripted), stall_(stall) {}
    ByteStream::executor_type get_executor() override { return scripted_.get_executor(); }
    void read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        // A parked read never reaches the scripted stream, so it does not show up in that stream's
        // `read_calls` or `bytes_read`.
        if (stall_.reads_after && scripted_.bytes_read >= *stall_.reads_after) {
            park(std::move(handler));
            return;
        }
        scripted_.async_read_some(buffer, std::move(handler));
    }
    void write_some(asio::const_buffer buffer, ByteStream::IoHandler handler) override {
        if (stall_.writes_after && scripted_.written.size() >= *stall_.writes_after) {
            park(std::move(handler));
            return;
        }
        scripted_.async_write_some(buffer, std::move(handler));
    }
    platform::Result<ByteStream::Endpoint> local_endpoint() const override { return kLocal; }
    // Closing leaves the script alone, so a test can still inspect the written bytes and counters
    // afterwards.
    void close() override {}

  private:
    // Holds the operation until its cancellation slot fires; then it completes, aborted and
    // with no bytes, as a socket operation does.
    void park(ByteStream::IoHandler handler) {
        // The slot has to be fetched while `handler` is still whole; below, the handler is moved
        // into `parked_`.
        auto slot = asio::get_associated_cancellation_slot(handler);
        ASSERT_TRUE(slot.is_connected()) << "a stalled operation must be cancellable";
        // Emplaced, not assigned: Boost 1.81's move assignment of a type-erased handler copies
        // it into a wrapper of itself without end.
        parked_.emplace(std::move(handler));
        // The completion is posted, not called here, so the handler does not run inside the
        // cancellation signal that fired the slot. Moving it out and resetting `parked_` leaves
        // room for the next stalled operation; only one can be held at a time.
        slot.assign([this](asio::cancellation_type) {
            asio::post(scripted_.get_executor(), [handler = std::move(*parked_)]() mutable {
                std::move(handler)(asio::error::operation_aborted, 0);
            });
            parked_.reset();
        });
    }

    ScriptedStream& scripted_;
    Stall& stall_;
    std::optional<ByteStream::IoHandler> parked_;
};

// A transport over a steered scripted stream, and a runner that drives one task to its end.
struct Wire {
    // Members are built in the order they are declared, not in the order written here: `io` first,
    // then `stall`, `scripted` and `transport`. Each uses those before it, so moving a declaration
    // can leave a reference to something not yet built.
    explicit Wire(std::vector<ScriptedStream::Step> reads = {})
        : scripted(io.get_executor(), std::move(reads)),
          transport(ByteStream(std::make_unique<SteeredStream>(scripted, stall)), kLocal) {}

    template <class T>
    T run(asio::awaitable<T> task) {
        // The optional lets `T` be a type without a default constructor, and it stays empty if the
        // task never finishes.
        std::optional<T> result;
        // The lambda is kept in a named local because its coroutine reaches `result` and `task`
        // through the closure, which must stay alive until `io.run()` has returned.
        auto body = [&]() -> asio::awaitable<void> { result.emplace(co_await std::move(task)); };
        // Rethrowing from the completion handler lets an exception leave `io.run()` and fail the
        // test, where it would otherwise be lost.
        asio::co_spawn(io, body, [](std::exception_ptr e) {
            if (e) {
                std::rethrow_exception(e);
            }
        });
        // A context that has run out of work stays stopped. Without the restart, the second `run`
        // on the same `Wire` would return at once and `value()` would throw on the empty optional.
        io.restart();
        io.run();
        return std::move(result).value();
    }

    // "frame:<text>", "end" or "error:<text>" for each of `calls` reads.
    std::vector<std::string> read(std::size_t calls) {
        // Each read is a separate run of the context, so whatever carries over from one to the
        // next, such as buffered bytes or a reported end, lives in the transport or the script.
        std::vector<std::string> out;
        for (std::size_t i = 0; i < calls; ++i) {
            out.push_back(describe(run(transport.next_frame())));
        }
        return out;
    }

    std::string send(std::string_view payload) {
        const auto sent = run(transport.send_bytes(bytes_of(payload)));
        return sent ? "ok" : sent.error().text;
    }

    // There are two layers to unwrap: a failed result is an error, and a successful one without a
    // value is the end. An empty frame does have a value, so it gives "frame:" and cannot be
    // mistaken for "end".
    static std::string describe(const FrameResult& result) {
        if (!result) {
            return "error:" + result.error().text;
        }
        return result.value() ? "frame:" + text_of(*result.value()) : "end";
    }

    asio::io_context io;
    Stall stall;
    ScriptedStream scripted;
    TcpTransport transport;
};

// A step that delivers bytes and carries a default error code, which means success.
ScriptedStream::Step chunk(Bytes bytes) {
    return {std::move(bytes), {}};
}

// A step that delivers no bytes and fails the read that meets it. With `eof` it acts as a close in
// the middle of the script.
ScriptedStream::Step failure(boost::system::error_code error) {
    return {{}, error};
}

// `max_read` caps the bytes a single read may bring. The size of `results` also sets how many
// reads are made, so a trailing "end" checks what happens after an end or an error was reported.
struct ReaderCase {
    const char* name;
    std::vector<ScriptedStream::Step> reads;
    std::size_t max_read;
    std::vector<std::string> results;
};

TEST(TcpTransportTest, TheFrameReaderEndsAndFailsAsItsFlagsSay) {
    const auto reset = asio::error::connection_reset;
    // In the hand-written bytes, 0x14 announces 5 payload bytes (5 << 2) of which two follow, and
    // 0x0C announces 3 of which none do. 0x01 is not yet a whole header. After an error the reader
    // gives one "end" before it touches the stream again, which is why "b" arrives only on the
    // fourth call of the reset case.
    const std::vector<ReaderCase> cases = {
        {"a whole frame, then the end for good",
         {chunk(framed("abc"))},
         SIZE_MAX,
         {"frame:abc", "end", "end"}},
        {"frames split across byte-sized reads",
         {chunk(concat({framed("one"), framed(""), framed("three")}))},
         1,
         {"frame:one", "frame:", "frame:three", "end"}},
        {"a close inside a payload",
         {chunk(concat({framed("ok"), Bytes{0x14, 'a', 'b'}}))},
         SIZE_MAX,
         {"frame:ok", "error:bytes remaining on stream", "end", "end"}},
        {"a close right after a header that announces a payload",
         {chunk(Bytes{0x0C})},
         SIZE_MAX,
         {"error:bytes remaining on stream", "end", "end"}},
        {"a close inside a header",
         {chunk(Bytes{0x01})},
         SIZE_MAX,
         {"error:bytes remaining on stream", "end"}},
        {"a read error, the end, then reading again",
         {chunk(framed("a")), failure(reset), chunk(framed("b"))},
         SIZE_MAX,
         {"frame:a", "error:Connection reset by peer (os error 104)", "end", "frame:b", "end"}},
        {"bytes after a reported end clear it",
         {chunk(framed("a")), failure(asio::error::eof), chunk(framed("b"))},
         SIZE_MAX,
         {"frame:a", "end", "frame:b", "end"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh transport, since an earlier case's leftover bytes or end flag
        // would change the results.
        Wire wire(c.reads);
        wire.scripted.max_read = c.max_read;
        EXPECT_EQ(wire.read(c.results.size()), c.results) << c.name;
    }
}

TEST(TcpTransportTest, ALongFrameArrivesWholeAndOwned) {
    Bytes payload(200'000);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The cast wraps, so the pattern repeats every 256 bytes. The read size of 5000 is not a
        // multiple of 256, so a block that is lost or copied to the wrong place shows up as a
        // mismatch.
        payload[i] = std::uint8_t(i * 7);
    }
    Wire wire({chunk(concat({framed(payload), framed("next")}))});
    // At this size the long frame needs more than 40 reads, so the reader's buffer has to grow or
    // refill many times within one frame.
    wire.scripted.max_read = 5000;
    const auto first = wire.run(wire.transport.next_frame());
    // Both layers are checked because `*first.value()` below needs a successful result that also
    // holds a frame.
    ASSERT_TRUE(first && first.value());
    const auto second = wire.run(wire.transport.next_frame());
    // The first frame is the caller's own: reading on does not touch it.
    EXPECT_EQ(*first.value(), payload);
    EXPECT_EQ(Wire::describe(second), "frame:next");
}

TEST(TcpTransportTest, APacketLimitRefusesALongerFrameAtItsHeader) {
    // The limit's frame, then a header one byte above it whose payload would follow.
    Wire wire({chunk(concat({framed("12345"), Bytes{0x18}})), chunk(bytes_of("123456"))});
    wire.transport.set_max_packet_length(5);
    EXPECT_EQ(wire.read(3),
              (std::vector<std::string>{"frame:12345", "error:Too big packet", "end"}));
    // Refused on its header: the payload behind it was never read.
    EXPECT_EQ(wire.scripted.bytes_read, 7u);
}

TEST(TcpTransportTest, AMessageGoesOutAsOneFrame) {
    Wire wire;
    transport::rendezvous_proto::RendezvousMessage message;
    message.set(transport::rendezvous_proto::NatProbeRequest{}).serial = 7;
    const auto sent = wire.run(wire.transport.send_message(message));
    ASSERT_TRUE(sent) << sent.error().text;
    // The wire must hold exactly the encoded message behind one header, with no extra bytes around
    // it.
    EXPECT_EQ(wire.scripted.written, framed(message.encode().value()));
}

TEST(TcpTransportTest, ShortWritesAreCarriedOnUntilTheFrameIsOut) {
    Wire wire;
    wire.scripted.max_write = 3;
    EXPECT_EQ(wire.send("hello world"), "ok");
    EXPECT_EQ(wire.scripted.written, framed("hello world"));
    // The frame is 12 bytes, one of header and eleven of text, so at 3 bytes a write it cannot be
    // out in fewer than four.
    EXPECT_GE(wire.scripted.write_calls, 4u);
}

TEST(TcpTransportTest, AWriteOfNoBytesFailsAndKeepsTheFrameForTheNextSend) {
    Wire wire;
    // Every write now succeeds with zero bytes. A flush loop that took this for progress would
    // never end, so the transport has to turn it into an error.
    wire.scripted.max_write = 0;
    const auto sent = wire.run(wire.transport.send_bytes(bytes_of("a")));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "failed to write frame to transport");
    EXPECT_EQ(sent.error().kind, platform::IoKind::write_zero);
    wire.scripted.max_write = SIZE_MAX;
    EXPECT_EQ(wire.send("b"), "ok");
    // The frame of the failed send was kept whole and goes out ahead of the new one.
    EXPECT_EQ(wire.scripted.written, concat({framed("a"), framed("b")}));
}

TEST(TcpTransportTest, AFailedWriteLeavesExactlyItsUnwrittenBytes) {
    Wire wire;
    // Three bytes get out before the fault: the header, 'a' and 'b'. The other four, "cdef", stay
    // queued for the next send.
    wire.scripted.write_fault = ScriptedStream::Fault{3, asio::error::broken_pipe};
    EXPECT_EQ(wire.send("abcdef"), "Broken pipe (os error 32)");
    wire.scripted.write_fault.reset();
    EXPECT_EQ(wire.send("g"), "ok");
    // A resend from the start would repeat "ab" on the wire, and a dropped buffer would cut the
    // frame short; either would make the peer misread everything after it.
    EXPECT_EQ(wire.scripted.written, concat({framed("abcdef"), framed("g")}));
}

// A failed send that leaves 8,192 bytes or more makes the next send flush first; when that
// flush fails too, its frame is not taken. Below the boundary the frame is appended first.
TEST(TcpTransportTest, LeftoverBytesAtTheBoundaryAreFlushedBeforeTheNextFrame) {
    struct Case {
        std::size_t payload;  // 2-byte header; 100 bytes get out before the failure
        bool second_taken;
    };
    // With 8290 bytes, 8290 + 2 - 100 = 8192 are left over, exactly the boundary, so the flush
    // comes first. With 8289 there are 8191 left, and "second" is appended before the write is
    // tried.
    for (const Case c : {Case{8290, false}, Case{8289, true}}) {
        Wire wire;
        const Bytes first(c.payload, 'x');
        wire.scripted.write_fault = ScriptedStream::Fault{100, asio::error::broken_pipe};
        ASSERT_FALSE(wire.run(wire.transport.send_bytes(first)));
        // The fault is still set, so this send fails with the same text in both cases. Whether its
        // frame was queued shows only once the third send has flushed everything.
        EXPECT_EQ(wire.send("second"), "Broken pipe (os error 32)");
        wire.scripted.write_fault.reset();
        EXPECT_EQ(wire.send("third"), "ok");
        const auto expected = c.second_taken
                                  ? concat({framed(first), framed("second"), framed("third")})
                                  : concat({framed(first), framed("third")});
        EXPECT_EQ(wire.scripted.written, expected) << "leftover " << c.payload + 2 - 100;
    }
}

TEST(TcpTransportTest, AnAbandonedSendTimesOutAndItsBytesGoFirst) {
    Wire wire;
    constexpr std::uint64_t timeout_ms = 100;
    wire.transport.set_send_timeout(timeout_ms);
    wire.scripted.max_write = 10;
    // The first write takes 10 bytes and brings the total to the limit, so the second is parked.
    // Nothing but the time-out can then end the send.
    wire.stall.writes_after = 10;
    const Bytes first(1000, 'x');
    const auto start = std::chrono::steady_clock::now();
    const auto sent = wire.run(wire.transport.send_bytes(first));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "deadline has elapsed");
    EXPECT_EQ(sent.error().kind, platform::IoKind::timed_out);
    // The lower bound shows that the send really waited. The upper one is loose, so that a slow
    // machine does not fail the test.
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeout_ms));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_EQ(wire.scripted.written.size(), 10u);

    // Both limits are lifted, so the next send can flush the 992 bytes still queued (1000 + 2 of
    // header - 10) and then its own frame.
    wire.scripted.max_write = SIZE_MAX;
    wire.stall.writes_after.reset();
    EXPECT_EQ(wire.send("next"), "ok");
    EXPECT_EQ(wire.scripted.written, concat({framed(first), framed("next")}));
}

TEST(TcpTransportTest, ASendWithoutTimeOutWaitsForTheStream) {
    Wire wire;
    // One byte a write makes 3002 writes for this frame. No send time-out is set, so the transport
    // must go on until the last one.
    wire.scripted.max_write = 1;
    const Bytes frame(3000, 'y');
    ASSERT_TRUE(wire.run(wire.transport.send_bytes(frame)));
    EXPECT_EQ(wire.scripted.written, framed(frame));
}

TEST(TcpTransportTest, ASealedEmptyFrameIsTheTagAlone) {
    Wire wire;
    // The arguments after the key are the send counter and the receive counter. A counter is
    // raised before it is used, so one that starts at 0 seals its first frame under 1.
    wire.transport.set_cipher(FrameCipher(test_key(), 0, 0));
    EXPECT_EQ(wire.send(""), "ok");
    // Header 0x40 (16 << 2), then the tag of the empty frame under counter 1.
    EXPECT_EQ(wire.scripted.written, concat({Bytes{0x40}, sealed("", 1)}));
    EXPECT_EQ(wire.transport.cipher()->send_seq(), 1u);
}

TEST(TcpTransportTest, SealedFramesOpenWithTheirCountersAndShortOnesPassThrough) {
    // The one-byte frame is too short to be sealed and comes through as it is. "2-to-15" is 7
    // bytes: long enough to be treated as sealed but shorter than a tag, so opening it must fail.
    Wire wire({chunk(concat(
        {framed("x"), framed(sealed("hello", 1)), framed("2-to-15"), framed(sealed("next", 3))}))});
    wire.transport.set_cipher(FrameCipher(test_key(), 0, 0));
    EXPECT_EQ(wire.read(1), std::vector<std::string>{"frame:x"});
    // A frame that passes through unopened uses no counter. If it did, "hello", sealed under 1,
    // would not open.
    EXPECT_EQ(wire.transport.cipher()->recv_seq(), 0u);
    EXPECT_EQ(wire.read(1), std::vector<std::string>{"frame:hello"});
    // The failed frame used up counter 2; the frame after it opens under 3.
    EXPECT_EQ(wire.read(3),
              (std::vector<std::string>{"error:decryption error", "frame:next", "end"}));
    EXPECT_EQ(wire.transport.cipher()->recv_seq(), 3u);
}

TEST(TcpTransportTest, AFrameTooLongToSealLeavesTheSendCounter) {
    Wire wire;
    wire.transport.set_cipher(FrameCipher(test_key(), 5, 0));
    // Sealed, it would be 2^30 bytes: one more than a header can announce.
    auto sent = wire.run(wire.transport.send_bytes(Bytes(wmx_common::frame_length_limit - 16)));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().text, "Overflow");
    EXPECT_EQ(sent.error().kind, platform::IoKind::invalid_input);
    // The refusal has to come before the counter moves. The peer counts only the frames that reach
    // it, so a number used up here would make every later frame fail to open.
    EXPECT_EQ(wire.transport.cipher()->send_seq(), 5u);
    EXPECT_TRUE(wire.scripted.written.empty());
    EXPECT_EQ(wire.send("ok"), "ok");
    EXPECT_EQ(wire.scripted.written, framed(sealed("ok", 6)));
}

TEST(TcpTransportTest, TheLongestSealablePlaintextIsAGibibyteLessTheTagAndOne) {
    // The longest plaintext is 2^30 - 1 - 16 = 1,073,741,807 bytes. The last row guards against
    // wrap-around: the largest `size_t` plus 16 wraps to 15, which a check made by plain addition
    // would let through.
    const struct {
        std::size_t length;
        bool sealable;
    } cases[] = {
        {0, true},
        {1'073'741'807, true},  // sealed: 2^30 - 1 bytes, the longest a header announces
        {1'073'741'808, false},
        {wmx_common::frame_length_limit, false},
        {std::numeric_limits<std::size_t>::max(), false},
    };
    for (const auto& c : cases) {
        // The check takes only a length, so the huge sizes are tried without allocating anything.
        const auto checked = transport::check_sealable_length(c.length);
        EXPECT_EQ(checked.ok(), c.sealable) << c.length;
        if (!checked) {
            EXPECT_EQ(checked.error().text, "Overflow");
            EXPECT_EQ(checked.error().kind, platform::IoKind::invalid_input);
        }
    }
}

TEST(TcpTransportTest, ATimeOutOfZeroTakesWhatOneAttemptBrings) {
    // The chunk is 6 bytes: two whole frames of 2 bytes each, then a header for 3 bytes with only
    // one of them present.
    const auto first = concat({framed("a"), framed("b"), Bytes{0x0C, 'c'}});
    Wire wire({chunk(first), chunk(Bytes{'c', 'c'})});
    // One read brings all six bytes, and the next one would be parked.
    wire.stall.reads_after = first.size();
    std::vector<std::string> got;
    for (int i = 0; i < 3; ++i) {
        // The first call reads the chunk, the second is served from the buffer, and the third
        // finds an unfinished frame, starts a read that stalls, and gives up with "end".
        got.push_back(Wire::describe(wire.run(wire.transport.next_frame_timeout(0))));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"frame:a", "frame:b", "end"}));
    // The third call's read was parked before it reached the script, so only the first is counted.
    EXPECT_EQ(wire.scripted.read_calls, 1u);
    // The abandoned read was no error and lost nothing.
    wire.stall.reads_after.reset();
    // The 'c' kept from the first chunk joins the two of the second to make the 3 bytes that 0x0C
    // announced.
    EXPECT_EQ(wire.read(2), (std::vector<std::string>{"frame:ccc", "end"}));
}

TEST(TcpTransportTest, TheLargestTimeOutStillWaitsForTheFrame) {
    Wire wire({chunk(framed("slow frame"))});
    wire.scripted.max_read = 1;
    // Added to the current time, this many milliseconds would overflow the clock's range. A
    // deadline that wrapped into the past would end the call before the frame had arrived.
    const auto forever = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(Wire::describe(wire.run(wire.transport.next_frame_timeout(forever))),
              "frame:slow frame");
    EXPECT_EQ(Wire::describe(wire.run(wire.transport.next_frame_timeout(forever))), "end");
}

TEST(TcpTransportTest, AReadTimeOutEndsTheCallAndKeepsTheBytes) {
    const auto head = Bytes{0x14, 'a', 'b'};
    Wire wire({chunk(head), chunk(Bytes{'c', 'd', 'e'})});
    // The header announces 5 bytes and the read stalls after two of them, so the call is left
    // waiting in the middle of a frame.
    wire.stall.reads_after = head.size();
    constexpr std::uint64_t timeout_ms = 100;
    const auto start = std::chrono::steady_clock::now();
    const auto result = wire.run(wire.transport.next_frame_timeout(timeout_ms));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // A time-out gives the same "end" as a closed stream, so a caller cannot tell the two apart by
    // the result alone.
    EXPECT_EQ(Wire::describe(result), "end");
    EXPECT_GE(elapsed, std::chrono::milliseconds(timeout_ms));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    wire.stall.reads_after.reset();
    // The partial frame survived the time-out: "ab" from before it and "cde" from after it come
    // back as one frame.
    EXPECT_EQ(wire.read(2), (std::vector<std::string>{"frame:abcde", "end"}));
}

TEST(TcpTransportTest, TheLocalAddressIsTheOneGiven) {
    Wire wire;
    EXPECT_EQ(wire.transport.local_addr(), kLocal);
    // A transport has no cipher until `set_cipher` is called.
    EXPECT_EQ(wire.transport.cipher(), nullptr);
}

}  // namespace
