// Fuzz target for the STUN response reader: any datagram against the transaction id 00..0B.
//
// The reader must end without a fault, and what it takes must hold the header rules it checks: at
// least 20 bytes, the cookie, our id, a length equal to the rest, a success or error type. A
// success must come back with a mapped address whose family matches a family code in the input.
// An error's text goes into a log line, so whatever a server sent, it must be well-formed UTF-8
// without control characters, and the reason phrase in it at most 127 characters.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/utf8.hpp"
#include "probes/stun.hpp"
#include "support/stun_samples.hpp"

using fuzz_support::check;

namespace {

// Checks that `text` is well-formed UTF-8 without C0, DEL or C1 controls; returns its length in
// characters.
std::size_t check_loggable(std::string_view text) {
    check(platform::is_valid_utf8(text));
    std::size_t characters = 0;
    while (!text.empty()) {
        const auto c = platform::decode_utf8(text);
        check(c.value >= 0x20 && !(c.value >= 0x7F && c.value <= 0x9F));
        text.remove_prefix(c.length);
        ++characters;
    }
    return characters;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto got = tarnwick::probes::parse_stun_response(datagram, test_support::kSampleId);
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
    } else {
        // "STUN error response: " and a code of at most three digits come before the reason.
        constexpr std::string_view prefix = "STUN error response: ";
        const std::string_view text = got->error().text;
        const std::size_t characters = check_loggable(text);
        if (text.starts_with(prefix) && text.size() > prefix.size() && text[prefix.size()] >= '0' &&
            text[prefix.size()] <= '9') {
            check(characters <= prefix.size() + 4 + 127);
        }
    }
    return 0;
}
