// The frame codec of IPC connections and TCP transport streams, and the byte buffers it works on.
//
// A frame is a little-endian header of one to four bytes followed by the payload. The header value
// is (payload length << 2) | (header length - 1); the writer always picks the shortest header, the
// reader accepts any header whose low two bits match its length. Payloads of 1 GiB and more cannot
// be framed. In raw mode there are no headers: a frame is whatever bytes are buffered.
//
// `ByteBuffer` serves as both the read and the write buffer of a connection. Bytes are appended at
// the back and taken off the front by moving a read offset; the unread bytes are moved to the front
// only when room is needed at the back. A decoded frame is a `Frame` view into the read buffer: it
// stays valid until the next non-const call on that buffer (the next `decode` included), so callers
// that keep a frame longer copy it.
//
// A peer announces a payload length before sending it, so the decoder never reserves more than
// `max_reserve_ahead` bytes beyond what has arrived: the buffer grows as the payload arrives and a
// peer cannot make the process allocate memory it did not send.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace wmx_common {

// Capacity of the read and write buffer of every framed connection at creation.
inline constexpr std::size_t initial_buffer_capacity = 8192;
// Most room a buffer reserves beyond the bytes it holds when it grows.
inline constexpr std::size_t max_reserve_ahead = 64 * 1024;
// Payload lengths from this one (1 GiB) up cannot be framed.
inline constexpr std::size_t frame_length_limit = std::size_t{1} << 30;

// A payload handed to the encoder with its ownership.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// A decoded payload, viewed inside the read buffer it came from.
using Frame = std::span<const std::uint8_t>;
// A frame, nothing (`decode`: no frame yet; `decode_eof`: the stream ended cleanly), or an error.
using DecodeResult = platform::Result<std::optional<Frame>>;

class ByteBuffer {
  public:
    ByteBuffer() = default;
    // A buffer whose first write allocates at least `capacity` bytes.
    explicit ByteBuffer(std::size_t capacity);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() = default;

    // The buffered (unread) bytes.
    std::span<const std::uint8_t> data() const { return {storage_.get() + begin_, size()}; }
    std::size_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }
    // Bytes allocated, including consumed bytes not yet reclaimed and the free room at the back;
    // 0 until the first write.
    std::size_t capacity() const { return capacity_; }

    // Makes room for at least `additional` bytes after the buffered ones, moving the buffered
    // bytes to the front or growing the allocation. An empty buffer first gives back capacity
    // beyond initial_buffer_capacity (or `additional`, when more). Spans and frames into the
    // buffer go stale.
    void reserve(std::size_t additional) {
        // The common case, room at the back and nothing to give back, stays inline.
        if (capacity_ - end_ >= additional && (!empty() || capacity_ <= initial_buffer_capacity)) {
            return;
        }
        make_room(additional);
    }
    // Reserves `min_room` and returns all free room at the back; `commit` then adds what was
    // written there.
    std::span<std::uint8_t> prepare(std::size_t min_room) {
        reserve(min_room);
        return {storage_.get() + end_, capacity_ - end_};
    }
    void commit(std::size_t count) {
        assert(count <= capacity_ - end_);
        end_ += count;
    }
    void append(std::span<const std::uint8_t> bytes);
    // Drops `count` buffered bytes from the front (count <= size()).
    void consume(std::size_t count) {
        assert(count <= size());
        begin_ += count;
        if (begin_ == end_) {
            // Only the offsets move: the consumed bytes stay readable until the next write.
            clear();
        }
    }
    // Views the first `count` buffered bytes and drops them from the front; the bytes themselves
    // stay in place until the next call that writes to the buffer.
    std::span<const std::uint8_t> take_front(std::size_t count) {
        const std::span<const std::uint8_t> front{storage_.get() + begin_, count};
        consume(count);
        return front;
    }
    void clear() { begin_ = end_ = 0; }

  private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    // `reserve` beyond the inline case: giving back capacity, moving bytes down, growing.
    void make_room(std::size_t additional);
    void compact();
    void grow(std::size_t needed);
    void shrink_to(std::size_t target);

    std::unique_ptr<std::uint8_t, FreeDeleter> storage_;
    std::size_t capacity_ = 0;
    std::size_t begin_ = 0;           // first buffered byte
    std::size_t end_ = 0;             // one past the last buffered byte
    std::size_t first_capacity_ = 0;  // the least the first allocation takes
};

// Where the decoder stands in the next frame.
struct FrameDecodeState {
    enum class Kind : std::uint8_t {
        Header,   // no header consumed yet for the next frame
        Payload,  // the header was consumed; `length` payload bytes are awaited
    };

    Kind kind = Kind::Header;
    std::size_t length = 0;

    static FrameDecodeState header() { return {}; }
    static FrameDecodeState payload(std::size_t length) { return {Kind::Payload, length}; }
    bool operator==(const FrameDecodeState&) const = default;
};

// The header bytes that frame a payload of some length.
struct FrameHeader {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t size = 0;

    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// The shortest header for a payload of `length` bytes, or "Overflow" (invalid input) when the
// length is 1 GiB or more.
platform::Result<FrameHeader> header_for_length(std::size_t length);

namespace detail {

// The length of the shortest header for a payload of `length` bytes (below frame_length_limit).
inline std::size_t header_size_for(std::size_t length) {
    // Sums of comparisons, without branches: the lengths of a stream's frames vary.
    return std::size_t{1} + std::size_t{length > 0x3F} + std::size_t{length > 0x3FFF} +
           std::size_t{length > 0x3F'FFFF};
}

// The value of the header of `size` bytes for a payload of `length` bytes.
inline std::uint32_t header_value_for(std::size_t length, std::size_t size) {
    return static_cast<std::uint32_t>(length << 2 | (size - 1));
}

// Writes the `size` bytes of a header `value` at `at`, little-endian. Each header length is one
// store of exactly its bytes, and the decoder reads no byte past the header: a load that spans
// the header and the payload written after it would wait for both stores to complete instead of
// taking the bytes from them.
inline void write_header(std::uint8_t* at, std::uint32_t value, std::size_t size) {
    switch (size) {
        case 1:
            at[0] = static_cast<std::uint8_t>(value);
            break;
        case 2:
            at[0] = static_cast<std::uint8_t>(value);
            at[1] = static_cast<std::uint8_t>(value >> 8);
            break;
        case 3:
            at[0] = static_cast<std::uint8_t>(value);
            at[1] = static_cast<std::uint8_t>(value >> 8);
            at[2] = static_cast<std::uint8_t>(value >> 16);
            break;
        default:
            at[0] = static_cast<std::uint8_t>(value);
            at[1] = static_cast<std::uint8_t>(value >> 8);
            at[2] = static_cast<std::uint8_t>(value >> 16);
            at[3] = static_cast<std::uint8_t>(value >> 24);
            break;
    }
}

// The value of the `size`-byte little-endian header at `at` (size 1 to 4).
inline std::uint32_t header_value(const std::uint8_t* at, std::size_t size) {
    std::uint32_t value = at[0];
    if (size > 1) {
        value |= std::uint32_t{at[1]} << 8;
        if (size > 2) {
            value |= std::uint32_t{at[2]} << 16;
            if (size > 3) {
                value |= std::uint32_t{at[3]} << 24;
            }
        }
    }
    return value;
}

struct ParsedHeader {
    std::size_t size;    // header bytes
    std::size_t length;  // payload bytes announced
};

// The header at the front of `bytes`, or nothing while it is incomplete.
inline std::optional<ParsedHeader> parse_header(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    const std::size_t size = (bytes[0] & 3u) + 1;
    if (bytes.size() < size) {
        return std::nullopt;
    }
    return ParsedHeader{size, header_value(bytes.data(), size) >> 2};
}

}  // namespace detail

class BytesCodec {
  public:
    // Appends one frame holding `payload` to `out`. On error nothing is appended. The shared
    // payload is released when the call returns, whatever the outcome; a null one is empty.
    platform::Status encode(std::span<const std::uint8_t> payload, ByteBuffer& out) const {
        if (raw || payload.size() >= frame_length_limit) {
            return encode_other(payload, out);
        }
        // One reservation for the whole frame, then the header and the payload written straight
        // into it.
        const std::size_t header_size = detail::header_size_for(payload.size());
        const std::size_t size = header_size + payload.size();
        std::uint8_t* at = out.prepare(size).data();
        detail::write_header(at, detail::header_value_for(payload.size(), header_size),
                             header_size);
        if (!payload.empty()) {
            std::memcpy(at + header_size, payload.data(), payload.size());
        }
        out.commit(size);
        return {};
    }
    platform::Status encode(SharedBytes payload, ByteBuffer& out) const;

    // Takes the next complete frame off the front of `in`, or returns no frame yet when more bytes
    // are needed (nothing is lost). A header announcing more than `max_packet_length` is refused
    // with "Too big packet" (invalid data), leaving the buffer and the state as they were.
    DecodeResult decode(ByteBuffer& in) {
        if (auto frame = decode_whole(in)) {
            return std::optional<Frame>{*frame};
        }
        return decode_other(in);
    }

    // The common case of `decode`, inline and without an error to carry: a whole frame at the
    // front of the buffer, with no header consumed before and within `max_packet_length`, taken
    // off it. Nullopt, with nothing consumed, in every other case, where `decode` tells the rest.
    std::optional<Frame> decode_whole(ByteBuffer& in) const {
        if (!raw && state_.kind == FrameDecodeState::Kind::Header) {
            const auto header = detail::parse_header(in.data());
            // Header and payload leave the buffer in one step; the length is below 1 GiB, so
            // the sum cannot wrap.
            if (header && header->length <= max_packet_length &&
                in.size() >= header->size + header->length) {
                return in.take_front(header->size + header->length).subspan(header->size);
            }
        }
        return std::nullopt;
    }

    // Decodes once more after the stream ended: a frame that results is returned; otherwise the
    // stream ended cleanly (no frame) when nothing of a frame is left, and fails with "bytes
    // remaining on stream" (kind other) when part of a header or a payload is buffered or a header
    // announcing a non-empty payload was consumed.
    DecodeResult decode_eof(ByteBuffer& in);

    const FrameDecodeState& decode_state() const { return state_; }

  private:
    // The raw mode and the overflow error of `encode`.
    platform::Status encode_other(std::span<const std::uint8_t> payload, ByteBuffer& out) const;
    // `decode` of a partial frame, an oversized header, a payload after its header, raw mode.
    DecodeResult decode_other(ByteBuffer& in);
    DecodeResult decode_payload(ByteBuffer& in);

    FrameDecodeState state_;

  public:
    std::size_t max_packet_length = std::numeric_limits<std::size_t>::max();
    bool raw = false;
};

}  // namespace wmx_common
