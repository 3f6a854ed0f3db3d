// Sealing and opening of transport frames with a counter nonce per direction.
#include "transport/frame_cipher.hpp"

#include <sodium.h>

#include <algorithm>

#include "wmx_common/sodium.hpp"

namespace transport {

namespace {

static_assert(FrameCipher::kKeyBytes == crypto_secretbox_KEYBYTES);
static_assert(FrameCipher::kTagBytes == crypto_secretbox_MACBYTES);

std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce_of(std::uint64_t counter) {
    std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    for (int i = 0; i < 8; ++i) {
        nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return nonce;
}

}  // namespace

FrameCipher::FrameCipher(std::span<const std::uint8_t, kKeyBytes> key, std::uint64_t send_seq,
                         std::uint64_t recv_seq)
    : send_seq_(send_seq), recv_seq_(recv_seq) {
    wmx_common::ensure_sodium();
    std::copy(key.begin(), key.end(), key_.begin());
}

FrameCipher::~FrameCipher() {
    wipe();
}

FrameCipher::FrameCipher(FrameCipher&& other) noexcept
    : key_(other.key_), send_seq_(other.send_seq_), recv_seq_(other.recv_seq_) {
    other.wipe();
}

FrameCipher& FrameCipher::operator=(FrameCipher&& other) noexcept {
    if (this != &other) {
        key_ = other.key_;
        send_seq_ = other.send_seq_;
        recv_seq_ = other.recv_seq_;
        other.wipe();
    }
    return *this;
}

void FrameCipher::wipe() {
    sodium_memzero(key_.data(), key_.size());
}

std::vector<std::uint8_t> FrameCipher::encrypt_frame(std::span<const std::uint8_t> frame) {
    ++send_seq_;
    const auto nonce = nonce_of(send_seq_);
    std::vector<std::uint8_t> sealed(frame.size() + kTagBytes);
    crypto_secretbox_easy(sealed.data(), frame.data(), frame.size(), nonce.data(), key_.data());
    return sealed;
}

platform::Status FrameCipher::decrypt_frame(std::vector<std::uint8_t>& frame) {
    if (frame.size() < 2) {
        return {};
    }
    ++recv_seq_;
    const auto nonce = nonce_of(recv_seq_);
    // The tag is checked before anything is written, so a failed open leaves the frame intact;
    // on success the plaintext lands at the front of the same buffer.
    if (frame.size() < kTagBytes ||
        crypto_secretbox_open_easy(frame.data(), frame.data(), frame.size(), nonce.data(),
                                   key_.data()) != 0) {
        return platform::Error::io(platform::IoKind::other, "decryption error");
    }
    frame.resize(frame.size() - kTagBytes);
    return {};
}

}  // namespace transport
