// Frame codec throughput beside a plain memcpy of the same bytes.
//
// Each iteration frames one payload into a buffer and decodes it back out of that buffer, the
// round trip a connection's bytes make minus the socket. Encoding copies the payload once and
// decoding hands it out in place, so memcpy is the bound. The shared-payload variant adds the
// allocation-free reference counting of a `SharedBytes` handed to the encoder.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "wmx_common/bytes_codec.hpp"

namespace {

using wmx_common::ByteBuffer;
using wmx_common::BytesCodec;

std::vector<std::uint8_t> payload_of(std::size_t size) {
    std::vector<std::uint8_t> payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        payload[i] = static_cast<std::uint8_t>(i);
    }
    return payload;
}

void set_throughput(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state) {
    const auto source = payload_of(static_cast<std::size_t>(state.range(0)));
    std::vector<std::uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    set_throughput(state);
}

void BM_EncodeDecode(benchmark::State& state) {
    const auto payload = payload_of(static_cast<std::size_t>(state.range(0)));
    BytesCodec codec;
    ByteBuffer buffer(wmx_common::initial_buffer_capacity);
    for (auto _ : state) {
        if (!codec.encode(payload, buffer).ok()) {
            state.SkipWithError("encode failed");
            break;
        }
        auto frame = codec.decode(buffer);
        if (!frame.ok() || !frame.value() || frame.value()->size() != payload.size()) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(frame.value()->data());
        benchmark::ClobberMemory();
    }
    set_throughput(state);
}

void BM_EncodeDecodeShared(benchmark::State& state) {
    const auto payload =
        std::make_shared<const std::vector<std::uint8_t>>(payload_of(state.range(0)));
    BytesCodec codec;
    ByteBuffer buffer(wmx_common::initial_buffer_capacity);
    for (auto _ : state) {
        if (!codec.encode(payload, buffer).ok()) {
            state.SkipWithError("encode failed");
            break;
        }
        auto frame = codec.decode(buffer);
        if (!frame.ok() || !frame.value()) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(frame.value()->data());
        benchmark::ClobberMemory();
    }
    set_throughput(state);
}

constexpr std::int64_t sizes[] = {64, 1024, 16 * 1024, 64 * 1024, 1024 * 1024};

void apply_sizes(benchmark::internal::Benchmark* bench) {
    for (auto size : sizes) {
        bench->Arg(size);
    }
}

BENCHMARK(BM_Memcpy)->Apply(apply_sizes);
BENCHMARK(BM_EncodeDecode)->Apply(apply_sizes);
BENCHMARK(BM_EncodeDecodeShared)->Apply(apply_sizes);

}  // namespace
