// Fuzz target for opening sealed frames. Input layout: one byte, the receive counter's start
// value, then the received frame. A frame of 0 or 1 byte passes unchanged with the counter
// kept; any other frame moves the counter by one, and when it opens, sealing the plaintext under
// the same counter must give back the received frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_check.hpp"
#include "wmx_common/frame_cipher.hpp"

using fuzz_support::check;
using fuzz_support::corpus_key;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint64_t start = data[0];
    const std::vector<std::uint8_t> received(data + 1, data + size);
    wmx_common::FrameCipher receiver(corpus_key(), 0, start);
    std::vector<std::uint8_t> frame = received;
    const auto opened = receiver.decrypt_frame(frame);
    if (received.size() < 2) {
        check(opened.ok() && frame == received && receiver.recv_seq() == start);
        return 0;
    }
    check(receiver.recv_seq() == start + 1);
    if (!opened) {
        check(opened.error().text == "decryption error");
        return 0;
    }
    check(frame.size() + wmx_common::FrameCipher::kTagBytes == received.size());
    wmx_common::FrameCipher sender(corpus_key(), start, 0);
    check(sender.encrypt_frame(frame) == received);
    return 0;
}
