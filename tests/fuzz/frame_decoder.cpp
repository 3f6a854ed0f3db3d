// Fuzz target for the frame decoder: arbitrary bytes fed in chunks, as a socket delivers them.
//
// Input layout: one control byte, then the stream. Control bits 0-1 pick the largest chunk (1, 7,
// 300 or 8192 bytes); the size of each chunk is drawn from the stream byte where it starts; bit 2
// lowers `max_packet_length` to 1000; bit 3 turns raw mode on. The decoder is checked against a
// plain whole-stream parse: same frames in the same order, the same refusal, the same outcome at
// the end of the stream. Every frame must re-encode with the shortest header and decode back to
// itself, a refused header must leave buffer and state alone, and the read buffer must never
// reserve much more than what was fed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "wmx_common/bytes_codec.hpp"

namespace {

using fuzz_support::check;
using wmx_common::ByteBuffer;
using wmx_common::BytesCodec;
using wmx_common::FrameDecodeState;
using ByteVec = std::vector<std::uint8_t>;

enum class End { clean, remaining, too_big };

struct Expected {
    std::vector<ByteVec> frames;
    End end = End::clean;
};

// The whole stream parsed in one pass, straight from the frame format.
Expected parse_whole(const std::uint8_t* data, std::size_t size, std::size_t max_length) {
    Expected out;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t header = (data[at] & 3u) + 1;
        if (size - at < header) {
            out.end = End::remaining;
            return out;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < header; ++i) {
            value |= std::uint64_t{data[at + i]} << (8 * i);
        }
        const std::size_t length = value >> 2;
        if (length > max_length) {
            out.end = End::too_big;
            return out;
        }
        if (size - at - header < length) {
            out.end = End::remaining;
            return out;
        }
        out.frames.emplace_back(data + at + header, data + at + header + length);
        at += header + length;
    }
    return out;
}

void check_reencodes(const ByteVec& frame) {
    ByteBuffer buffer;
    check(BytesCodec{}.encode(frame, buffer).ok());
    const auto header = wmx_common::header_for_length(frame.size());
    check(header.ok() && buffer.size() == header->size + frame.size());
    BytesCodec codec;
    auto decoded = codec.decode(buffer);
    check(decoded.ok() && decoded.value() && buffer.empty());
    check(ByteVec(decoded.value()->begin(), decoded.value()->end()) == frame);
}

struct Run {
    BytesCodec codec;
    ByteBuffer buffer{wmx_common::initial_buffer_capacity};
    std::vector<ByteVec> frames;
    std::size_t fed = 0;
    std::optional<End> end;  // set once the run stopped on an error
};

// Decodes until no frame is left; returns false once the decoder refused a header.
bool drain(Run& run) {
    for (;;) {
        // A refusal must not touch the buffer: same bytes in the same place.
        const auto before = run.buffer.data();
        const ByteVec head(before.begin(),
                           before.begin() + std::min<std::size_t>(4, before.size()));
        const FrameDecodeState state = run.codec.decode_state();
        auto decoded = run.codec.decode(run.buffer);
        if (!decoded) {
            const auto after = run.buffer.data();
            check(decoded.error().text == "Too big packet");
            check(after.data() == before.data() && after.size() == before.size());
            check(ByteVec(after.begin(), after.begin() + head.size()) == head);
            check(run.codec.decode_state() == state);
            run.end = End::too_big;
            return false;
        }
        if (!decoded.value()) {
            return true;
        }
        run.frames.emplace_back(decoded.value()->begin(), decoded.value()->end());
    }
}

void finish(Run& run) {
    for (;;) {
        auto decoded = run.codec.decode_eof(run.buffer);
        if (!decoded) {
            const bool too_big = decoded.error().text == "Too big packet";
            check(too_big || decoded.error().text == "bytes remaining on stream");
            run.end = too_big ? End::too_big : End::remaining;
            return;
        }
        if (!decoded.value()) {
            run.end = End::clean;
            return;
        }
        run.frames.emplace_back(decoded.value()->begin(), decoded.value()->end());
    }
}

void feed(Run& run, const std::uint8_t* data, std::size_t size, std::size_t max_chunk) {
    std::size_t at = 0;
    while (at < size && !run.end) {
        const std::size_t chunk = std::min<std::size_t>(size - at, 1 + data[at] * 31u % max_chunk);
        run.buffer.append({data + at, chunk});
        at += chunk;
        run.fed += chunk;
        drain(run);
        check(run.buffer.capacity() <=
              wmx_common::initial_buffer_capacity + run.fed + wmx_common::max_reserve_ahead);
    }
    if (!run.end) {
        finish(run);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr std::size_t max_chunks[] = {1, 7, 300, 8192};
    const std::uint8_t control = data[0];
    const std::uint8_t* stream = data + 1;
    const std::size_t stream_size = size - 1;

    Run run;
    if (control & 4) {
        run.codec.max_packet_length = 1000;
    }
    run.codec.raw = (control & 8) != 0;
    feed(run, stream, stream_size, max_chunks[control & 3]);

    if (run.codec.raw) {
        ByteVec joined;
        for (const auto& frame : run.frames) {
            check(!frame.empty());
            joined.insert(joined.end(), frame.begin(), frame.end());
        }
        check(joined == ByteVec(stream, stream + stream_size) && run.end == End::clean);
        return 0;
    }
    const Expected expected = parse_whole(stream, stream_size, run.codec.max_packet_length);
    check(run.frames == expected.frames && run.end == expected.end);
    for (const auto& frame : run.frames) {
        check_reencodes(frame);
    }
    return 0;
}
