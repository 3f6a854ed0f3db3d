// Frame sealing and opening: known sealed bytes, the counters, the pass-through of short frames,
// refused frames, and the wiping of the key.
#include "transport/frame_cipher.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/rendezvous_samples.hpp"

namespace {

using transport::FrameCipher;
using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> counting_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    return key;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(FrameCipher, SealsKnownFrames) {
    FrameCipher cipher(counting_key(), 0, 0);
    EXPECT_EQ(cipher.encrypt_frame({}),
              test_support::hex_bytes("15 c5 8d af 8a 39 a2 7e b9 7e 2b 88 fc 37 c3 f1"));
    EXPECT_EQ(cipher.send_seq(), 1u);

    FrameCipher hi(counting_key(), 0, 0);
    EXPECT_EQ(hi.encrypt_frame(text("hi")),
              test_support::hex_bytes("9d 5c 2f ca a6 f0 0c fd a7 f0 e9 52 30 e1 ff 61 aa 52"));
    EXPECT_EQ(hi.encrypt_frame(text("hi")),
              test_support::hex_bytes("84 7a 2b 1d 82 e4 20 b3 84 68 5d d7 6f 9e fb 76 43 77"));
    EXPECT_EQ(hi.send_seq(), 2u);
    EXPECT_EQ(hi.recv_seq(), 0u);
}

TEST(FrameCipher, OpensWhatTheOtherEndSealed) {
    FrameCipher sender(counting_key(), 41, 0);
    FrameCipher receiver(counting_key(), 0, 41);
    for (const Bytes& plain : {Bytes{}, text("a"), text("hello"), Bytes(70000, 0xAB)}) {
        Bytes frame = sender.encrypt_frame(plain);
        ASSERT_EQ(frame.size(), plain.size() + 16);
        ASSERT_TRUE(receiver.decrypt_frame(frame).ok());
        EXPECT_EQ(frame, plain);
    }
    EXPECT_EQ(receiver.recv_seq(), 45u);
}

TEST(FrameCipher, ShortFramesPassAndBadFramesFailWithTheCounterAdvanced) {
    FrameCipher sender(counting_key(), 0, 0);
    FrameCipher receiver(counting_key(), 0, 0);

    for (const Bytes& tiny : {Bytes{}, Bytes{0x07}}) {
        Bytes frame = tiny;
        ASSERT_TRUE(receiver.decrypt_frame(frame).ok());
        EXPECT_EQ(frame, tiny);
        EXPECT_EQ(receiver.recv_seq(), 0u);
    }

    // Frame 1 is lost to a short frame, frame 2 to a changed tag; frame 3 opens.
    sender.encrypt_frame(text("one"));  // never delivered
    Bytes sealed2 = sender.encrypt_frame(text("two"));
    Bytes sealed3 = sender.encrypt_frame(text("three"));
    Bytes five(5, 0x01);
    auto status = receiver.decrypt_frame(five);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, "decryption error");
    EXPECT_EQ(status.error().kind, platform::IoKind::other);
    EXPECT_EQ(receiver.recv_seq(), 1u);

    sealed2[0] ^= 0x01;
    const Bytes tampered = sealed2;
    status = receiver.decrypt_frame(sealed2);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text, "decryption error");
    EXPECT_EQ(sealed2, tampered);
    EXPECT_EQ(receiver.recv_seq(), 2u);

    ASSERT_TRUE(receiver.decrypt_frame(sealed3).ok());
    EXPECT_EQ(sealed3, text("three"));
}

TEST(FrameCipher, AMovedFromCipherHoldsAZeroKey) {
    const std::array<std::uint8_t, 32> zero{};
    FrameCipher first(counting_key(), 3, 4);
    FrameCipher second(std::move(first));
    EXPECT_TRUE(std::equal(first.key().begin(), first.key().end(), zero.begin()));
    EXPECT_TRUE(std::equal(second.key().begin(), second.key().end(), counting_key().begin()));
    EXPECT_EQ(second.send_seq(), 3u);
    EXPECT_EQ(second.recv_seq(), 4u);

    FrameCipher third(zero, 0, 0);
    third = std::move(second);
    EXPECT_TRUE(std::equal(second.key().begin(), second.key().end(), zero.begin()));
    EXPECT_EQ(third.encrypt_frame({}), FrameCipher(counting_key(), 3, 0).encrypt_frame({}));
}

}  // namespace
