// The frame codec: header bytes, encoding limits, incremental decoding, the end-of-stream rule,
// raw mode and the bound on what a header can make the read buffer reserve.
#include "wmx_common/bytes_codec.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::IoKind;
using wmx_common::ByteBuffer;
using wmx_common::BytesCodec;
using wmx_common::FrameDecodeState;
using wmx_common::header_for_length;
using wmx_common::max_reserve_ahead;
using wmx_common::SharedBytes;

using ByteVec = std::vector<std::uint8_t>;

// Checks the codec and its buffer against literal byte strings and patterned payloads. A test
// usually fills a ByteBuffer, calls decode or decode_eof on it, and copies what comes out into a
// ByteVec for comparison. A codec remembers a header it has already taken out of the buffer, so
// one codec and its buffer belong together until the announced payload has arrived. The drain
// helper repeats decode until no frame is complete, and run_to_eof adds the end-of-stream calls on
// top of it. Buffer contents, capacity and decode state are checked beside the frames, because a
// failed or waiting call has to leave them in a known condition.
ByteVec bytes(std::initializer_list<int> values) {
    // The iterator constructor converts each int to a byte, so the tables can hold plain hex
    // literals without a cast on each one.
    return ByteVec(values.begin(), values.end());
}

// The pattern starts 3, 10, 17 and repeats only after 256 bytes, because 7 is odd. A payload that
// is shifted, cut or joined at the wrong place therefore compares unequal, which a constant fill
// would not show.
ByteVec filled(std::size_t size) {
    ByteVec out(size);
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

ByteVec to_vec(std::span<const std::uint8_t> view) {
    return ByteVec(view.begin(), view.end());
}

ByteVec concat(const ByteVec& a, const ByteVec& b) {
    ByteVec out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The contents go in with a single append, so the codec meets them as if one read had delivered
// them all.
ByteBuffer buffer_with(const ByteVec& contents) {
    ByteBuffer buffer(wmx_common::initial_buffer_capacity);
    buffer.append(contents);
    return buffer;
}

// Decodes every frame currently complete in `buffer`.
std::vector<ByteVec> drain(BytesCodec& codec, ByteBuffer& buffer) {
    // Frames are stored as owned vectors, so they stay valid whatever later decode or append calls
    // do to the buffer.
    std::vector<ByteVec> frames;
    for (;;) {
        auto decoded = codec.decode(buffer);
        EXPECT_TRUE(decoded.ok()) << decoded.error().text;
        // An error has to end the loop as well as a missing frame: EXPECT_TRUE only records the
        // failure and carries on, and a codec that keeps failing on the same bytes would loop
        // forever.
        if (!decoded || !decoded.value()) {
            return frames;
        }
        frames.push_back(to_vec(*decoded.value()));
    }
}

// The expected header is the length shifted left by two, with the number of extra header bytes in
// the low two bits, stored low byte first. For 300 that is 1200 + 1 = 0x04B1, so the bytes are B1
// 04.
struct HeaderCase {
    std::size_t length;
    ByteVec header;
};

// The lengths sit in pairs on both sides of each change of header size: 63 and 64, 16383 and
// 16384, 4194303 and 4194304. The last one, 1073741823, is the largest value that fits in the 30
// bits left beside the two size bits.
TEST(FrameHeader, ShortestHeaderForEachLength) {
    const std::vector<HeaderCase> cases = {
        {0, bytes({0x00})},
        {1, bytes({0x04})},
        {63, bytes({0xFC})},
        {64, bytes({0x01, 0x01})},
        {300, bytes({0xB1, 0x04})},
        {16383, bytes({0xFD, 0xFF})},
        {16384, bytes({0x02, 0x00, 0x01})},
        {4194303, bytes({0xFE, 0xFF, 0xFF})},
        {4194304, bytes({0x03, 0x00, 0x00, 0x01})},
        {1073741823, bytes({0xFF, 0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        auto header = header_for_length(c.length);
        ASSERT_TRUE(header.ok()) << c.length;
        EXPECT_EQ(c.header, to_vec(header->view())) << c.length;
    }
}

// 1 << 30 is one more than the largest length a four-byte header can carry, so this is the
// smallest length that must be refused.
TEST(FrameHeader, OneGibibyteOverflows) {
    auto header = header_for_length(std::size_t{1} << 30);
    ASSERT_FALSE(header.ok());
    EXPECT_EQ("Overflow", header.error().text);
    EXPECT_EQ(IoKind::invalid_input, header.error().kind);
}

TEST(BytesCodecEncode, FramesPayloadAfterHeaderAndDecodesBack) {
    // These lengths cover all four header sizes, from one byte for 0 to 63 up to four bytes for
    // 4194304.
    for (std::size_t length : {0, 1, 63, 64, 300, 16383, 16384, 4194304}) {
        const ByteVec payload = filled(length);
        ByteBuffer out;
        ASSERT_TRUE(BytesCodec{}.encode(payload, out).ok());
        EXPECT_EQ(concat(to_vec(header_for_length(length)->view()), payload), to_vec(out.data()))
            << length;

        // A fresh decoder shows that the encoded bytes alone are enough, with nothing carried over
        // from the encoder.
        BytesCodec decoder;
        auto decoded = decoder.decode(out);
        ASSERT_TRUE(decoded.ok() && decoded.value()) << length;
        EXPECT_EQ(payload, to_vec(*decoded.value())) << length;
        EXPECT_TRUE(out.empty());
    }
}

TEST(BytesCodecEncode, FramesAppendBackToBackWhateverTheRoomLeft) {
    // Short payloads leave less room after the frame than a whole header word; a buffer with no
    // capacity grows to fit the frame exactly.
    for (std::size_t capacity : {0, 1, 3, 5, 8192}) {
        ByteBuffer out(capacity);
        ByteVec expected;
        out.append(bytes({0xEE, 0xEE}));
        out.consume(1);  // a consumed byte in front, as in a buffer in use
        expected.push_back(0xEE);
        for (std::size_t length : {0, 1, 2, 3, 0, 63, 64, 2}) {
            const ByteVec payload = filled(length);
            ASSERT_TRUE(BytesCodec{}.encode(payload, out).ok());
            expected = concat(concat(expected, to_vec(header_for_length(length)->view())), payload);
            ASSERT_EQ(expected, to_vec(out.data())) << capacity << " " << length;
        }
    }
}

// A read-only mapping that is never touched costs no memory, not even under ASan.
class GibibyteMapping {
  public:
    // The test needs a payload of real length 1 GiB, because the encoder takes its length from the
    // span. MAP_NORESERVE and the lack of any access keep it cheap, so code that reads the payload
    // before checking its length would make this test expensive.
    GibibyteMapping() {
        void* p =
            mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(p);
    }
    // A failed mmap leaves data_ null, and then there is nothing to unmap.
    ~GibibyteMapping() {
        if (data_ != nullptr) {
            munmap(const_cast<std::uint8_t*>(data_), size);
        }
    }
    std::span<const std::uint8_t> view() const { return {data_, size}; }
    bool ok() const { return data_ != nullptr; }

    static constexpr std::size_t size = std::size_t{1} << 30;

  private:
    const std::uint8_t* data_ = nullptr;
};

// The buffer already holds a frame, so the test can tell "nothing appended" from "buffer cleared".
TEST(BytesCodecEncode, OverflowAppendsNothing) {
    GibibyteMapping payload;
    ASSERT_TRUE(payload.ok());
    ByteBuffer out = buffer_with(bytes({0x04, 0x41}));
    // Taken before the call: an unchanged capacity shows that the length is checked before any
    // room is reserved for the payload.
    const std::size_t capacity = out.capacity();

    auto status = BytesCodec{}.encode(payload.view(), out);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ("Overflow", status.error().text);
    EXPECT_EQ(IoKind::invalid_input, status.error().kind);
    EXPECT_EQ(bytes({0x04, 0x41}), to_vec(out.data()));
    EXPECT_EQ(capacity, out.capacity());
}

// After the move, the weak pointer is the only handle the test keeps on the payload. If it has
// expired when encode returns, the codec has copied the bytes and kept no reference to them.
TEST(BytesCodecEncode, SharedPayloadIsReleasedByTheCall) {
    auto payload = std::make_shared<const ByteVec>(bytes({0x41, 0x42}));
    std::weak_ptr<const ByteVec> watch = payload;
    ByteBuffer out;
    ASSERT_TRUE(BytesCodec{}.encode(std::move(payload), out).ok());
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(bytes({0x08, 0x41, 0x42}), to_vec(out.data()));

    // An empty SharedBytes is encoded as a frame of length zero, so a single 0x00 follows the
    // earlier frame, whose header 0x08 is 2 << 2.
    ASSERT_TRUE(BytesCodec{}.encode(SharedBytes{}, out).ok());
    EXPECT_EQ(bytes({0x08, 0x41, 0x42, 0x00}), to_vec(out.data()));
}

TEST(BytesCodecDecode, EmptyPayloadIsAFrame) {
    BytesCodec codec;
    ByteBuffer in = buffer_with(bytes({0x00}));
    auto decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok());
    // The optional separates two results that are easy to confuse: an engaged but empty value is a
    // frame without payload, while a disengaged one means that more bytes are needed.
    ASSERT_TRUE(decoded.value().has_value());
    EXPECT_TRUE(decoded.value()->empty());
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(FrameDecodeState::header(), codec.decode_state());
}

// The low bits of 0x03 ask for three more header bytes and only two are there. The codec must not
// consume a partial header, or the next call would read its remaining byte as a new one.
TEST(BytesCodecDecode, IncompleteFourByteHeaderWaitsUntouched) {
    BytesCodec codec;
    ByteBuffer in = buffer_with(bytes({0x03, 0x00, 0x00}));
    auto decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().has_value());
    EXPECT_EQ(bytes({0x03, 0x00, 0x00}), to_vec(in.data()));
    EXPECT_EQ(FrameDecodeState::header(), codec.decode_state());

    in.append(bytes({0x01}));
    // Now the header is whole: 03 00 00 01 read low byte first is 0x01000003, and shifted right by
    // two it gives 4194304. The header leaves the buffer at once and the length moves into the
    // decode state, although no payload has come yet.
    decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().has_value());
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(FrameDecodeState::payload(4194304), codec.decode_state());
}

// Every frame must come out of the decode call that follows its last byte, and only then.
TEST(BytesCodecDecode, ByteByByteDeliversEachFrameOnItsLastByte) {
    // The mix has empty frames next to full ones and headers of one, two and three bytes. The
    // frames end at stream positions 1, 7, 79, 80, 20083 and 20085.
    const std::vector<std::size_t> lengths = {0, 5, 70, 0, 20000, 1};
    ByteBuffer stream;
    std::vector<ByteVec> payloads;
    std::vector<std::size_t> frame_ends;
    for (std::size_t length : lengths) {
        payloads.push_back(filled(length));
        ASSERT_TRUE(BytesCodec{}.encode(payloads.back(), stream).ok());
        // All frames are appended to one stream, so its size after each encode is the position
        // just past that frame's last byte.
        frame_ends.push_back(stream.size());
    }

    BytesCodec codec;
    ByteBuffer in(wmx_common::initial_buffer_capacity);
    std::vector<ByteVec> frames;
    std::vector<std::size_t> seen_ends;
    const auto all = to_vec(stream.data());
    for (std::size_t i = 0; i < all.size(); ++i) {
        in.append(std::span(&all[i], 1));
        for (auto& frame : drain(codec, in)) {
            frames.push_back(std::move(frame));
            // i + 1 is the number of bytes fed so far, the same measure as frame_ends, so a frame
            // that comes out early or late shows up as a different position.
            seen_ends.push_back(i + 1);
        }
    }
    EXPECT_EQ(payloads, frames);
    EXPECT_EQ(frame_ends, seen_ends);
    EXPECT_TRUE(in.empty());
}

TEST(BytesCodecDecode, SeveralFramesInOneReadComeOutInOrder) {
    BytesCodec codec;
    // Three whole frames, 04 41, then 08 42 43, then 00, are followed by the first two bytes of a
    // four-byte header, which must stay in the buffer for the next read.
    ByteBuffer in = buffer_with(bytes({0x04, 0x41, 0x08, 0x42, 0x43, 0x00, 0x03, 0x00}));
    const std::vector<ByteVec> expected = {bytes({0x41}), bytes({0x42, 0x43}), bytes({})};
    EXPECT_EQ(expected, drain(codec, in));
    EXPECT_EQ(bytes({0x03, 0x00}), to_vec(in.data()));
}

// A sender may use a longer header than the length needs. 05 00 has low bits 01, so it is two
// bytes long, and 0x0005 >> 2 gives length 1, the same as the short header 04.
TEST(BytesCodecDecode, AcceptsNonMinimalHeaders) {
    const std::vector<std::pair<ByteVec, ByteVec>> cases = {
        {bytes({0x05, 0x00, 0x41}), bytes({0x41})},
        {bytes({0x06, 0x00, 0x00, 0x41}), bytes({0x41})},
        {bytes({0x07, 0x00, 0x00, 0x00, 0x41}), bytes({0x41})},
        {bytes({0x01, 0x00}), bytes({})},
        {bytes({0x09, 0x00, 0x41, 0x42}), bytes({0x41, 0x42})},
    };
    for (const auto& [input, payload] : cases) {
        BytesCodec codec;
        ByteBuffer in = buffer_with(input);
        EXPECT_EQ(std::vector<ByteVec>{payload}, drain(codec, in)) << input.size();
        EXPECT_TRUE(in.empty());
    }
}

// With framing on, 01 02 would be a header announcing 128 bytes and the codec would wait. Raw mode
// hands over whatever is buffered and writes no header when encoding. An empty buffer still gives
// no frame, not an empty one.
TEST(BytesCodecRaw, FramesAreTheBufferedBytes) {
    BytesCodec codec;
    codec.raw = true;
    ByteBuffer in(wmx_common::initial_buffer_capacity);
    auto decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().has_value());

    in.append(bytes({0x01, 0x02, 0x03}));
    decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok() && decoded.value());
    EXPECT_EQ(bytes({0x01, 0x02, 0x03}), to_vec(*decoded.value()));
    EXPECT_TRUE(in.empty());

    ByteBuffer out;
    ASSERT_TRUE(codec.encode(bytes({0x41, 0x42}), out).ok());
    EXPECT_EQ(bytes({0x41, 0x42}), to_vec(out.data()));
}

// The frames are those expected before the stream ends, also when it ends in an error; clean is
// false when the end cuts a header or payload short.
struct EofCase {
    const char* name;
    ByteVec stream;
    std::vector<ByteVec> frames;
    bool clean;
};

struct EofOutcome {
    std::vector<ByteVec> frames;
    std::optional<platform::Error> error;
};

// Feeds `stream` as one read, optionally decodes until no frame is left (as a reader does before
// its next read), then applies the end-of-stream rule until the stream is over.
EofOutcome run_to_eof(const ByteVec& stream, bool drain_first) {
    BytesCodec codec;
    ByteBuffer in = buffer_with(stream);
    EofOutcome outcome;
    // Draining first lets decode take a header out before the end is reported. For the stream 04
    // that leaves an empty buffer and a codec waiting for one byte, so decode_eof has to look at
    // the state and not just at the buffer.
    if (drain_first) {
        outcome.frames = drain(codec, in);
    }
    for (;;) {
        auto decoded = codec.decode_eof(in);
        if (!decoded) {
            // Frames gathered before the error stay in the outcome, so the caller can check that a
            // broken tail does not cost the complete frames in front of it.
            outcome.error = decoded.take_error();
            return outcome;
        }
        if (!decoded.value()) {
            return outcome;
        }
        outcome.frames.push_back(to_vec(*decoded.value()));
    }
}

TEST(BytesCodecEof, EndOfStreamRule) {
    const std::vector<EofCase> cases = {
        {"nothing", bytes({}), {}, true},
        {"between frames", bytes({0x04, 0x41}), {bytes({0x41})}, true},
        {"empty frame last", bytes({0x04, 0x41, 0x00}), {bytes({0x41}), bytes({})}, true},
        {"inside a header", bytes({0x03, 0x00}), {}, false},
        {"inside a payload", bytes({0x04, 0x41, 0x08, 0x42}), {bytes({0x41})}, false},
        {"after a header", bytes({0x04}), {}, false},
        {"after a long header", bytes({0x03, 0x00, 0x00, 0x01}), {}, false},
        {"after a non-minimal header", bytes({0x05, 0x00}), {}, false},
    };
    for (const auto& c : cases) {
        // Both orders must give the same result, since a reader cannot choose how much it has
        // decoded when the end arrives.
        for (bool drain_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (drain_first ? " (drained)" : " (at end)"));
            const auto outcome = run_to_eof(c.stream, drain_first);
            EXPECT_EQ(c.frames, outcome.frames);
            EXPECT_EQ(c.clean, !outcome.error.has_value());
            if (outcome.error) {
                EXPECT_EQ("bytes remaining on stream", outcome.error->text);
                EXPECT_EQ(IoKind::other, outcome.error->kind);
            }
        }
    }
}

TEST(BytesCodecEof, RawModeEndsCleanlyAfterDeliveringTheRest) {
    BytesCodec codec;
    codec.raw = true;
    ByteBuffer in = buffer_with(bytes({0x07, 0x08}));
    auto decoded = codec.decode_eof(in);
    ASSERT_TRUE(decoded.ok() && decoded.value());
    EXPECT_EQ(bytes({0x07, 0x08}), to_vec(*decoded.value()));
    // The second call finds the buffer empty and reports the end without an error, as raw mode has
    // no frame that could be incomplete.
    decoded = codec.decode_eof(in);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().has_value());
}

TEST(BytesCodecLimits, TooBigPacketLeavesBufferAndStateAlone) {
    BytesCodec codec;
    codec.max_packet_length = 10;
    // 0x2C >> 2 is 11, one above the limit, so the frame is refused on its header alone, before
    // its payload has arrived.
    const ByteVec too_big = bytes({0x2C, 0x41, 0x42});  // announces 11 bytes
    ByteBuffer in = buffer_with(too_big);
    // The second attempt shows that the error repeats: the header was not consumed, so the codec
    // does not go on to read payload bytes as a header.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto decoded = codec.decode(in);
        ASSERT_FALSE(decoded.ok());
        EXPECT_EQ("Too big packet", decoded.error().text);
        EXPECT_EQ(IoKind::invalid_data, decoded.error().kind);
        EXPECT_EQ(too_big, to_vec(in.data()));
        EXPECT_EQ(FrameDecodeState::header(), codec.decode_state());
    }

    // 0x28 >> 2 is 10, so the limit itself is allowed. The same codec is used again, which works
    // because the refusal left it expecting a header.
    const ByteVec at_limit = concat(bytes({0x28}), filled(10));
    ByteBuffer fits = buffer_with(at_limit);
    EXPECT_EQ(std::vector<ByteVec>{filled(10)}, drain(codec, fits));
}

// A peer that announces 1 GiB and sends a trickle must not get 1 GiB reserved.
TEST(BytesCodecLimits, HugeAnnouncementReservesOnlyABoundedChunk) {
    BytesCodec codec;
    ByteBuffer in = buffer_with(concat(bytes({0xFF, 0xFF, 0xFF, 0xFF}), filled(10)));
    // Counts all bytes fed in, here four of header and ten of payload, although the header is gone
    // from the buffer after decoding.
    std::size_t arrived = 14;
    auto decoded = codec.decode(in);
    ASSERT_TRUE(decoded.ok());
    EXPECT_FALSE(decoded.value().has_value());
    EXPECT_EQ(FrameDecodeState::payload(1073741823), codec.decode_state());
    EXPECT_LE(in.capacity(), arrived + max_reserve_ahead);

    const ByteVec chunk = filled(4096);
    // Up to 2 MiB are fed in, far short of the announced length, so each decode must keep waiting
    // while the capacity follows the bytes received and not the bytes promised.
    while (arrived < 2 * 1024 * 1024) {
        in.append(chunk);
        arrived += chunk.size();
        decoded = codec.decode(in);
        ASSERT_TRUE(decoded.ok());
        ASSERT_FALSE(decoded.value().has_value());
        ASSERT_LE(in.capacity(), arrived + max_reserve_ahead) << arrived;
    }
}

TEST(BytesCodecLimits, LargePayloadGrowsAsItArrives) {
    const ByteVec payload = filled(300 * 1024);
    ByteBuffer stream;
    ASSERT_TRUE(BytesCodec{}.encode(payload, stream).ok());
    const ByteVec all = to_vec(stream.data());

    BytesCodec codec;
    ByteBuffer in(wmx_common::initial_buffer_capacity);
    std::vector<ByteVec> frames;
    for (std::size_t at = 0; at < all.size(); at += 1000) {
        // The stream is 307203 bytes, a three-byte header and 307200 of payload, so the last read
        // is cut to the 203 bytes that remain.
        const std::size_t count = std::min<std::size_t>(1000, all.size() - at);
        in.append(std::span(all).subspan(at, count));
        for (auto& frame : drain(codec, in)) {
            frames.push_back(std::move(frame));
        }
        ASSERT_LE(in.capacity(), at + count + max_reserve_ahead);
    }
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(payload, frames[0]);
}

// After 5000 of 6000 bytes are consumed, 1000 are live and only 2192 are free behind them. The
// next 4000 fit in 8192 only if the consumed room at the front is used again, and the capacity
// check shows that the buffer did not grow.
TEST(ByteBufferTest, ReusesConsumedRoomBeforeGrowing) {
    ByteBuffer buffer(8192);
    const ByteVec first = filled(6000);
    const ByteVec second = filled(4000);
    buffer.append(first);
    buffer.consume(5000);
    buffer.append(second);
    EXPECT_EQ(concat(ByteVec(first.begin() + 5000, first.end()), second), to_vec(buffer.data()));
    EXPECT_EQ(8192u, buffer.capacity());
}

// A large frame grows the buffer; once it is taken, the frame stays readable through consume and
// clear, and the next write to the empty buffer gives the capacity back down to the working size.
TEST(ByteBufferTest, EmptyBufferGivesBackLargeCapacityOnTheNextWrite) {
    using wmx_common::initial_buffer_capacity;
    const ByteVec payload = filled(1024 * 1024);
    ByteBuffer encoded;
    ASSERT_TRUE(BytesCodec{}.encode(payload, encoded).ok());
    const ByteVec wire = to_vec(encoded.data());
    struct Case {
        const char* write;
        std::function<void(ByteBuffer&)> run;
        std::size_t capacity;
    };
    const std::vector<Case> cases = {
        {"prepare", [](ByteBuffer& b) { (void)b.prepare(1); }, initial_buffer_capacity},
        {"reserve", [](ByteBuffer& b) { b.reserve(100); }, initial_buffer_capacity},
        {"append", [](ByteBuffer& b) { b.append(filled(10)); }, initial_buffer_capacity},
        {"encode", [](ByteBuffer& b) { (void)BytesCodec{}.encode(filled(10), b); },
         initial_buffer_capacity},
        {"prepare more than the working size", [](ByteBuffer& b) { (void)b.prepare(20000); },
         20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.write);
        BytesCodec codec;
        ByteBuffer in(initial_buffer_capacity);
        in.append(wire);
        const std::size_t grown = in.capacity();
        ASSERT_GE(grown, wire.size());
        auto frame = codec.decode(in);
        ASSERT_TRUE(frame.ok() && frame.value().has_value());
        ASSERT_TRUE(in.empty());
        in.consume(0);
        in.clear();
        // Not given back by what only moves the offsets: the frame's bytes are still there.
        EXPECT_EQ(in.capacity(), grown);
        EXPECT_EQ(to_vec(*frame.value()), payload);
        c.run(in);
        EXPECT_EQ(in.capacity(), c.capacity);
    }
}

TEST(ByteBufferTest, AllocatesItsCapacityOnTheFirstWrite) {
    ByteBuffer buffer(8192);
    EXPECT_EQ(0u, buffer.capacity());
    EXPECT_TRUE(buffer.data().empty());
    buffer.consume(0);
    EXPECT_EQ(0u, buffer.capacity());
    EXPECT_GE(buffer.prepare(1).size(), 8192u);
    EXPECT_EQ(8192u, buffer.capacity());
    ByteBuffer large(8192);
    large.append(filled(10000));
    EXPECT_EQ(10000u, large.capacity());
}

TEST(ByteBufferTest, BufferedBytesKeepTheCapacity) {
    ByteBuffer buffer(8192);
    buffer.append(filled(100000));
    buffer.consume(99999);
    const std::size_t grown = buffer.capacity();
    buffer.reserve(10);
    EXPECT_EQ(buffer.capacity(), grown);
    EXPECT_EQ(buffer.size(), 1u);
}

}  // namespace
