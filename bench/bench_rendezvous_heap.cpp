// The heap that decoding one frame of the probes' largest size (256 KiB) takes, for the frames
// that make the rendezvous codec keep the most per byte, beside libprotobuf's generated classes
// decoding the same frame in the same run:
// - DistinctUnknownVarints: a top-level message of nothing but undeclared varint fields, each
//   under a number of its own (every one an entry of the unknown-field map);
// - RepeatedUnknownVarints: one undeclared varint field number, repeated;
// - RepeatedUnknownEmpty: one undeclared length-delimited field number, empty each time;
// - EmptyServers: a NatProbeReply whose server list holds nothing but empty texts.
//
// Operator new and delete are replaced to count the bytes the allocator hands out (its usable
// sizes, so the allocator's rounding counts). Each figure is the peak of the bytes held while
// one frame is decoded (`peak_heap`), over the frame's size (`per_frame_byte`); the decoded
// message is held until the count is taken.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "rendezvous.pb.h"
#include "transport/rendezvous_proto/messages.hpp"

namespace {

std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> peak{0};

void count_allocation(void* p) {
    const auto now =
        held.fetch_add(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed) +
        std::int64_t(malloc_usable_size(p));
    auto seen = peak.load(std::memory_order_relaxed);
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}

void count_release(void* p) {
    if (p != nullptr) {
        held.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    }
}

void* allocate(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        count_allocation(p);
        return p;
    }
    throw std::bad_alloc();
}

void release(void* p) {
    count_release(p);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
    return allocate(size);
}
void* operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}

namespace {

namespace rp = transport::rendezvous_proto;
namespace ref = corvex::rendezvous;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kFrameBytes = 256 * 1024;

void put_varint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(std::uint8_t(value | 0x80));
        value >>= 7;
    }
    out.push_back(std::uint8_t(value));
}

void put_tag(Bytes& out, std::uint32_t number, std::uint32_t wire_type) {
    put_varint(out, std::uint64_t{number} << 3 | wire_type);
}

std::size_t varint_size(std::uint64_t value) {
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7) {
        ++size;
    }
    return size;
}

// Undeclared top-level numbers (the cases are 6 to 26), each with the value 0, smallest tags
// first, as many as fit.
Bytes distinct_unknown_varints() {
    Bytes out;
    for (std::uint32_t number = 1;; ++number) {
        if (number >= rp::kFirstCaseField && number <= rp::kLastCaseField) {
            continue;
        }
        if (out.size() + varint_size(std::uint64_t{number} << 3) + 1 > kFrameBytes) {
            break;
        }
        put_tag(out, number, 0);
        out.push_back(0);
    }
    return out;
}

// Field 1 (undeclared at the top level) with `body` repeated until the frame is full.
Bytes repeated_unknown(std::uint32_t wire_type) {
    Bytes out;
    while (out.size() + 2 <= kFrameBytes) {
        put_tag(out, 1, wire_type);
        out.push_back(0);  // the value 0, or the length 0
    }
    return out;
}

// A NatProbeReply (case 21) whose ServerListUpdate (its field 2) holds only empty servers (its
// field 2 again).
Bytes empty_servers() {
    // The reply's header: case tag (2 bytes) and length (3 bytes); the update's: tag and length.
    const std::size_t update_length = (kFrameBytes - 2 - 3 - 1 - 3) / 2 * 2;
    Bytes update;
    while (update.size() < update_length) {
        put_tag(update, 2, 2);
        update.push_back(0);
    }
    Bytes reply;
    put_tag(reply, 2, 2);
    put_varint(reply, update.size());
    reply.insert(reply.end(), update.begin(), update.end());
    Bytes out;
    put_tag(out, 21, 2);
    put_varint(out, reply.size());
    out.insert(out.end(), reply.begin(), reply.end());
    return out;
}

using Builder = Bytes (*)();

// The peak of the bytes held while `decode` runs on the frame, above what was held before.
template <class Decode>
void measure(benchmark::State& state, const Bytes& frame, Decode decode) {
    std::int64_t most = 0;
    for (auto _ : state) {
        const auto before = held.load(std::memory_order_relaxed);
        peak.store(before, std::memory_order_relaxed);
        if (!decode(frame)) {
            state.SkipWithError("the frame does not decode");
            break;
        }
        most = std::max(most, peak.load(std::memory_order_relaxed) - before);
    }
    state.counters["frame_bytes"] = double(frame.size());
    state.counters["peak_heap"] = double(most);
    state.counters["per_frame_byte"] = double(most) / double(frame.size());
}

void decode_ours(benchmark::State& state, Builder build) {
    measure(state, build(), [](const Bytes& frame) {
        auto message = rp::RendezvousMessage::parse(frame);
        benchmark::DoNotOptimize(&message);
        return message.ok();
    });
}

void decode_reference(benchmark::State& state, Builder build) {
    measure(state, build(), [](const Bytes& frame) {
        ref::RendezvousMessage message;
        const bool ok = message.ParseFromArray(frame.data(), int(frame.size()));
        benchmark::DoNotOptimize(&message);
        return ok;
    });
}

Bytes repeated_unknown_varints() {
    return repeated_unknown(0);
}

Bytes repeated_unknown_empty() {
    return repeated_unknown(2);
}

BENCHMARK_CAPTURE(decode_ours, DistinctUnknownVarints, &distinct_unknown_varints);
BENCHMARK_CAPTURE(decode_reference, DistinctUnknownVarints, &distinct_unknown_varints);
BENCHMARK_CAPTURE(decode_ours, RepeatedUnknownVarints, &repeated_unknown_varints);
BENCHMARK_CAPTURE(decode_reference, RepeatedUnknownVarints, &repeated_unknown_varints);
BENCHMARK_CAPTURE(decode_ours, RepeatedUnknownEmpty, &repeated_unknown_empty);
BENCHMARK_CAPTURE(decode_reference, RepeatedUnknownEmpty, &repeated_unknown_empty);
BENCHMARK_CAPTURE(decode_ours, EmptyServers, &empty_servers);
BENCHMARK_CAPTURE(decode_reference, EmptyServers, &empty_servers);

}  // namespace
