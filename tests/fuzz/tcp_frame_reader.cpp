// Fuzz target for the frame reader of the TCP transport: any bytes, in any chunks, with and
// without a cipher.
//
// Input layout: one control byte (bit 0: the transport carries a cipher under the key 00 01 ...
// 1F with both counters at 0; bits 1-3: the largest chunk is 2^n bytes; bit 4: the stream fails
// with a reset after its bytes), then the bytes the peer sends. The reader's results are checked
// against frames cut from the bytes apart from it: every whole frame in order (on a sealed
// stream, frames of 2 bytes or more either fail with "decryption error" or re-seal under their
// counter to the bytes received), then the reset and the end when one was injected, then
// "bytes remaining on stream" and the end when part of a frame was left, else the end.
//
// Inputs beyond 512 bytes are skipped: read in steps of a few bytes, a long input costs
// milliseconds and reaches nothing a short one does not (a header of any length fits, as headers
// need not be the shortest form of the length they give).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz_check.hpp"
#include "support/scripted_stream.hpp"
#include "transport/tcp.hpp"

namespace {

using fuzz_support::check;
using fuzz_support::corpus_key;

namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

struct Cut {
    std::vector<Bytes> frames;
    bool leftover = false;
};

// The whole frames in `bytes`, read by the header rule alone.
Cut cut_frames(const std::uint8_t* bytes, std::size_t size) {
    Cut cut;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t header = (bytes[at] & 3u) + 1;
        if (size - at < header) {
            break;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < header; ++i) {
            value |= std::uint64_t{bytes[at + i]} << (8 * i);
        }
        const std::uint64_t length = value >> 2;
        if (size - at - header < length) {
            break;
        }
        const auto* begin = bytes + at + header;
        cut.frames.emplace_back(begin, begin + length);
        at += header + length;
    }
    cut.leftover = at < size;
    return cut;
}

struct Run {
    bool sealed;
    bool reset;
    Cut cut;
};

// A frame from the reader against the frame cut from the bytes, the counter it used so far.
void check_frame(const transport::FrameResult& got, const Bytes& raw, bool sealed,
                 std::uint64_t& counter) {
    if (!sealed || raw.size() < 2) {
        check(got.ok() && got.value() && *got.value() == raw);
        return;
    }
    ++counter;
    if (!got) {
        check(got.error().text == "decryption error");
        return;
    }
    check(got.value().has_value());
    transport::FrameCipher sender(corpus_key(), counter - 1, 0);
    check(sender.encrypt_frame(*got.value()) == raw);
}

void check_end(const transport::FrameResult& got) {
    check(got.ok() && !got.value());
}

void check_error(const transport::FrameResult& got, const std::string& text) {
    check(!got.ok() && got.error().text == text);
}

asio::awaitable<void> read_all(transport::TcpTransport& transport, Run run) {
    std::uint64_t counter = 0;
    for (const auto& raw : run.cut.frames) {
        check_frame(co_await transport.next_frame(), raw, run.sealed, counter);
    }
    if (run.reset) {
        check_error(co_await transport.next_frame(), "Connection reset by peer (os error 104)");
        check_end(co_await transport.next_frame());
    }
    if (run.cut.leftover) {
        check_error(co_await transport.next_frame(), "bytes remaining on stream");
        check_end(co_await transport.next_frame());
    }
    check_end(co_await transport.next_frame());
    check_end(co_await transport.next_frame());
    if (run.sealed) {
        check(transport.cipher()->recv_seq() == counter);
    }
}

constexpr std::size_t kMaxInput = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) {
        return 0;
    }
    const std::uint8_t control = data[0];
    const std::size_t largest = std::size_t(1) << ((control >> 1) & 7);
    const auto* bytes = data + 1;
    const std::size_t count = size - 1;
    auto steps = test_support::chunked_steps(
        std::string_view(reinterpret_cast<const char*>(bytes), count), largest);
    const bool reset = control & 0x10;
    if (reset) {
        steps.push_back({{}, asio::error::connection_reset});
    }
    asio::io_context io;
    transport::TcpTransport transport(
        transport::ByteStream::adapt(test_support::ScriptedStream(io.get_executor(), steps)), {});
    const bool sealed = control & 1;
    if (sealed) {
        transport.set_cipher(transport::FrameCipher(corpus_key(), 0, 0));
    }
    asio::co_spawn(io, read_all(transport, Run{sealed, reset, cut_frames(bytes, count)}),
                   asio::detached);
    io.run();
    return 0;
}
