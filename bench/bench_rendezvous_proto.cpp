// The rendezvous codec beside libprotobuf's generated classes of the same schema, on the same
// messages: a NAT probe request, a NAT probe reply carrying a list of 10 servers, and a
// Case8Message with every field set. Each encode produces a fresh byte string; each parse fills a
// fresh message (no arena), as the transport does per frame.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "rendezvous.pb.h"
#include "support/rendezvous_samples.hpp"
#include "transport/rendezvous_proto/messages.hpp"

namespace {

namespace rp = transport::rendezvous_proto;
namespace ref = corvex::rendezvous;

// Smallest message of the three: one number is set and the second member stays empty, so these
// runs show mostly the fixed cost per message.
rp::RendezvousMessage request_message() {
    rp::RendezvousMessage message;
    message.set(rp::NatProbeRequest{3, {}});
    return message;
}

rp::RendezvousMessage reply_message() {
    rp::ServerListUpdate update;
    update.serial = 7;
    for (int i = 0; i < 10; ++i) {
        // The number runs from 10 to 19, so it has two digits in each of the ten entries.
        update.servers.push_back(test_support::numbered("rs-", 10 + i) + ".example.net:21116");
    }
    rp::RendezvousMessage message;
    // `update` is copied into the reply here. That is harmless to the figures, as builders run
    // before the timed loops.
    message.set(rp::NatProbeReply{40123, update, {}});
    return message;
}

rp::RendezvousMessage case8_message() {
    rp::Case8Message c8;
    c8.f1 = "1234567890";
    c8.f2 = -5;
    c8.f3 = "relay.example.net:21117";
    c8.f4 = 21117;
    c8.f5 = "e4b1c1f0-6a0b-4c8e-9d55-1f0a2b3c4d5e";
    c8.f6 = "macOS";
    c8.f7 = 2;
    c8.f8 = true;
    c8.f9 = 300;
    c8.f10 = rp::Bytes(64, 0x5A);
    rp::RendezvousMessage message;
    // Hands over the strings and the byte field instead of copying them; `c8` must not be read
    // after this.
    message.set(std::move(c8));
    return message;
}

// The same message in libprotobuf's classes, through the wire bytes.
ref::RendezvousMessage reference_of(const rp::RendezvousMessage& message) {
    // Going through our own encoding spares a second, field-by-field builder that could drift from
    // the first. It relies on both sides reading the same wire format.
    const rp::Bytes bytes = message.encode().value();
    ref::RendezvousMessage out;
    out.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
    return out;
}

using Builder = rp::RendezvousMessage (*)();

// The message is built once, outside the loop, so only `encode` and the release of its result are
// timed. `build` is a plain function pointer, which lets one body serve every message shape.
void encode_ours(benchmark::State& state, Builder build) {
    const rp::RendezvousMessage message = build();
    for (auto _ : state) {
        auto bytes = message.encode();
        // Passing the data pointer makes the encoded buffer count as used, so the compiler cannot
        // drop the work that filled it.
        benchmark::DoNotOptimize(bytes.value().data());
    }
}

void encode_reference(benchmark::State& state, Builder build) {
    // Both the build and the conversion to libprotobuf's class finish before timing starts.
    const ref::RendezvousMessage message = reference_of(build());
    for (auto _ : state) {
        std::string bytes = message.SerializeAsString();
        benchmark::DoNotOptimize(bytes.data());
    }
}

void parse_ours(benchmark::State& state, Builder build) {
    // Encoded once up front. `parse_reference` prepares its input with the same call, so both
    // parsers read identical bytes.
    const rp::Bytes bytes = build().encode().value();
    for (auto _ : state) {
        auto message = rp::RendezvousMessage::parse(bytes);
        if (!message.ok()) {
            // `SkipWithError` only marks the run as failed and does not leave the loop, hence the
            // explicit `break`.
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(&message.value());
    }
}

void parse_reference(benchmark::State& state, Builder build) {
    const rp::Bytes bytes = build().encode().value();
    for (auto _ : state) {
        // Declared inside the loop on purpose: construction and destruction are part of each
        // iteration, as they are for the result in `parse_ours`. Reusing one object would let
        // libprotobuf keep its allocated strings and lists between parses.
        ref::RendezvousMessage message;
        if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(&message);
    }
}

// The middle argument becomes the suffix of the reported name, as in
// `encode_ours/NatProbeRequest`. Each message gets the same four runs, so compare the lines that
// share a suffix.
BENCHMARK_CAPTURE(encode_ours, NatProbeRequest, &request_message);
BENCHMARK_CAPTURE(encode_reference, NatProbeRequest, &request_message);
BENCHMARK_CAPTURE(parse_ours, NatProbeRequest, &request_message);
BENCHMARK_CAPTURE(parse_reference, NatProbeRequest, &request_message);
BENCHMARK_CAPTURE(encode_ours, NatProbeReply10, &reply_message);
BENCHMARK_CAPTURE(encode_reference, NatProbeReply10, &reply_message);
BENCHMARK_CAPTURE(parse_ours, NatProbeReply10, &reply_message);
BENCHMARK_CAPTURE(parse_reference, NatProbeReply10, &reply_message);
BENCHMARK_CAPTURE(encode_ours, Case8Full, &case8_message);
BENCHMARK_CAPTURE(encode_reference, Case8Full, &case8_message);
BENCHMARK_CAPTURE(parse_ours, Case8Full, &case8_message);
BENCHMARK_CAPTURE(parse_reference, Case8Full, &case8_message);

}  // namespace
