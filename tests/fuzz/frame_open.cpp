// Fuzz target for opening sealed frames. Input layout: one byte, the receive counter's start
// value, then the received frame. A frame of 0 or 1 byte passes unchanged with the counter
// kept; any other frame moves the counter by one, and when it opens, sealing the plaintext under
// the same counter must give back the received frame.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "wmx_common/frame_cipher.hpp"

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The key the corpus was sealed with: 00 01 ... 1F.
std::array<std::uint8_t, 32> corpus_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    return key;
}

}  // namespace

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
