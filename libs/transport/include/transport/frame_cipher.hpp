// The per-stream frame encryption of transport streams: every frame sent is sealed, every frame
// received opened, with libsodium's secret box (XSalsa20-Poly1305) under one 32-byte key.
//
// Nonce: the frame counter of the direction as an unsigned 64-bit little-endian number in bytes
// 0 to 7, zeros in bytes 8 to 23. Each counter is incremented before use, so a counter that
// starts at 0 gives the first frame the value 1. The counters never travel: each end counts the
// frames it seals and opens. A sealed frame is the 16-byte tag followed by the ciphertext.
//
// Contract for whoever installs a cipher on a stream (nothing in the service does so yet):
// - one key serves both directions, so the two ends must use different keys per direction or
//   disjoint counter ranges. With equal start values both ends seal their n-th frame under the
//   same key and nonce, which reveals the XOR of the two plaintexts and lets a peer forge frames.
// - frames of 0 and 1 byte are passed through unopened (an empty frame parses to a message with
//   no case, a single byte never parses), but a WebSocket transport takes text messages as frames
//   without opening them at all: over WebSocket a peer can inject any frame past the cipher.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/result.hpp"

namespace transport {

class FrameCipher {
  public:
    static constexpr std::size_t kKeyBytes = 32;
    static constexpr std::size_t kTagBytes = 16;

    FrameCipher(std::span<const std::uint8_t, kKeyBytes> key, std::uint64_t send_seq,
                std::uint64_t recv_seq);
    // The key is wiped when the cipher goes and in a cipher moved from.
    ~FrameCipher();
    FrameCipher(FrameCipher&& other) noexcept;
    FrameCipher& operator=(FrameCipher&& other) noexcept;
    FrameCipher(const FrameCipher&) = delete;
    FrameCipher& operator=(const FrameCipher&) = delete;

    // Advances the send counter and returns the sealed frame, exactly 16 bytes longer (the
    // empty frame included).
    std::vector<std::uint8_t> encrypt_frame(std::span<const std::uint8_t> frame);

    // Opens the frame in place. A frame of 0 or 1 byte is left as it is and the receive counter
    // stays; any longer frame advances the counter, and one that is shorter than 16 bytes or
    // whose tag does not verify fails with "decryption error" (kind other).
    platform::Status decrypt_frame(std::vector<std::uint8_t>& frame);

    std::uint64_t send_seq() const { return send_seq_; }
    std::uint64_t recv_seq() const { return recv_seq_; }
    // The key, for tests of the wiping.
    std::span<const std::uint8_t, kKeyBytes> key() const { return key_; }

  private:
    void wipe();

    std::array<std::uint8_t, kKeyBytes> key_;
    std::uint64_t send_seq_;
    std::uint64_t recv_seq_;
};

}  // namespace transport
