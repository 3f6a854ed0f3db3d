// Frame sealing and opening beside raw libsodium secret-box calls into buffers allocated in
// advance. Each iteration seals one frame and opens it again; the cipher's figure includes the
// allocation of every sealed frame, which the transport makes per frame.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "transport/frame_cipher.hpp"

namespace {

// Every call returns the same key, which lets the two ciphers in `BM_FrameCipher` understand each
// other. The largest value is 31 * 3 + 1 = 94, so nothing wraps.
std::array<std::uint8_t, 32> bench_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    return key;
}

// Counts the plaintext once per iteration, although it is both sealed and opened, and leaves out
// the authentication tag.
void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_RawSecretbox(benchmark::State& state) {
    // A negative result is the only failure; libsodium returns 1 when it is already initialised.
    if (sodium_init() < 0) {
        state.SkipWithError("sodium_init failed");
        return;
    }
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> plain(size, 0x42);
    // The sealed form is longer than the plaintext by the authentication tag, so the buffer needs
    // that extra room.
    std::vector<std::uint8_t> sealed(size + crypto_secretbox_MACBYTES);
    std::vector<std::uint8_t> opened(size);
    const auto key = bench_key();
    std::array<std::uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    std::uint64_t counter = 0;
    for (auto _ : state) {
        ++counter;
        // Spreads the counter over the first eight nonce bytes, lowest first, and leaves the rest
        // zero: 258 becomes 2, 1, 0 and so on. Each iteration thus seals under a new nonce.
        for (int i = 0; i < 8; ++i) {
            nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        crypto_secretbox_easy(sealed.data(), plain.data(), size, nonce.data(), key.data());
        if (crypto_secretbox_open_easy(opened.data(), sealed.data(), sealed.size(), nonce.data(),
                                       key.data()) != 0) {
            state.SkipWithError("open failed");
            // Reporting the error does not leave the loop by itself, so the break is needed.
            break;
        }
        benchmark::DoNotOptimize(opened.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state);
}

void BM_FrameCipher(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> plain(size, 0x42);
    transport::FrameCipher sender(bench_key(), 0, 0);
    transport::FrameCipher receiver(bench_key(), 0, 0);
    for (auto _ : state) {
        std::vector<std::uint8_t> frame = sender.encrypt_frame(plain);
        if (!receiver.decrypt_frame(frame).ok()) {
            state.SkipWithError("open failed");
            break;
        }
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state);
}

// Both benchmarks take the same sizes, so their rows pair up.
BENCHMARK(BM_RawSecretbox)->Arg(1024)->Arg(64 * 1024);
BENCHMARK(BM_FrameCipher)->Arg(1024)->Arg(64 * 1024);

}  // namespace
