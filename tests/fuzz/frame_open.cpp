// Fuzz target for opening sealed frames. A mutated frame almost never passes the tag check, so
// the target seals its input under the corpus key itself and the fuzzer works on the plaintext,
// the counters and single-bit flips of the sealed frame.
//
// Input layout: a control byte, the sender's counter (8 bytes, little-endian), a signed byte that
// the receiver's counter differs by, two bytes that pick the bit to flip, then the body. Bits 0-1
// of the control byte:
//   0: the body is the received frame itself, not sealed;
//   1: the body is sealed by the sender and opened by the receiver;
//   2: as 1, with the picked bit of the sealed frame flipped;
//   3: as 1, the sealed frame cut to the length the picking bytes give.
// A frame of 0 or 1 byte passes unchanged with the counter kept; any other frame moves the
// counter by one. A sealed frame opens exactly when it arrives whole and unchanged under the
// counter it was sealed with, giving back the plaintext; a frame that does not open fails with
// "decryption error" and is left as it was. A frame that opens seals back, under the same
// counter, to the bytes received.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "transport/frame_cipher.hpp"

using fuzz_support::check;
using fuzz_support::corpus_key;

namespace {

constexpr std::size_t kHeader = 12;

std::uint64_t little_endian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
        return 0;
    }
    const unsigned mode = data[0] & 3;
    const std::uint64_t sent_at = little_endian(data + 1);
    const std::uint64_t received_at = sent_at + static_cast<std::uint64_t>(std::int8_t(data[9]));
    const std::size_t pick = data[10] | std::size_t{data[11]} << 8;
    const std::vector<std::uint8_t> body(data + kHeader, data + size);

    std::vector<std::uint8_t> received = body;
    bool whole = false;
    if (mode != 0) {
        transport::FrameCipher sender(corpus_key(), sent_at, 0);
        received = sender.encrypt_frame(body);
        check(received.size() == body.size() + transport::FrameCipher::kTagBytes);
        check(sender.send_seq() == sent_at + 1);
        whole = mode == 1;
        if (mode == 2) {
            const std::size_t bit = pick % (8 * received.size());
            received[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        } else if (mode == 3) {
            const std::size_t length = pick % (received.size() + 1);
            whole = length == received.size();
            received.resize(length);
        }
    }

    transport::FrameCipher receiver(corpus_key(), 0, received_at);
    std::vector<std::uint8_t> frame = received;
    const auto opened = receiver.decrypt_frame(frame);
    if (received.size() < 2) {
        check(opened.ok() && frame == received && receiver.recv_seq() == received_at);
        return 0;
    }
    check(receiver.recv_seq() == received_at + 1);
    if (mode != 0) {
        check(opened.ok() == (whole && received_at == sent_at));
    }
    if (!opened) {
        check(opened.error().text == "decryption error" && frame == received);
        return 0;
    }
    check(frame.size() + transport::FrameCipher::kTagBytes == received.size());
    check(mode == 0 || frame == body);
    transport::FrameCipher resealer(corpus_key(), received_at, 0);
    check(resealer.encrypt_frame(frame) == received);
    return 0;
}
