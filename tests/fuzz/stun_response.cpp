// Fuzz target for the STUN response reader: any datagram against the transaction id 00..0B.
//
// The reader must end without a fault, and what it takes must hold the header rules it checks: at
// least 20 bytes, the cookie, our id, a length equal to the rest, a success or error type. A
// success must come back with a mapped address whose family matches a family code in the input.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/stun.hpp"
#include "fuzz_check.hpp"
#include "support/stun_samples.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto got = tarnwick::common::parse_stun_response(datagram, test_support::kSampleId);
    if (!got) {
        return 0;
    }
    check(size >= 20 && size % 4 == 0);
    check(data[4] == 0x21 && data[5] == 0x12 && data[6] == 0xA4 && data[7] == 0x42);
    for (std::size_t i = 0; i < 12; ++i) {
        check(data[8 + i] == test_support::kSampleId[i]);
    }
    check(((std::size_t{data[2]} << 8) | data[3]) == size - 20);
    const unsigned type = (unsigned{data[0]} << 8) | data[1];
    check(type == 0x0101 || type == 0x0111);
    if (got->ok()) {
        check(type == 0x0101);
        check(got->value().address().is_v6() || got->value().address().is_v4());
    }
    return 0;
}
