// UTF-8 validation with an ASCII fast path: sixteen or eight bytes at a time while none has its
// high bit set (the last few bytes in one overlapping word), then one sequence at a time by the
// well-formed byte ranges.
#include "platform/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace platform {
namespace {

// The sequence at `p`, with `left` (at least 1) bytes from `p` to the end of the text.
Utf8Sequence sequence_at(const unsigned char* p, std::size_t left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) {
        return {1, true};
    }
    // The second byte's range depends on the lead byte: it rules out overlong forms,
    // surrogates (ED A0-BF) and code points above U+10FFFF. Later bytes are any continuation.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == left || p[i] < low || p[i] > high) {
            return {i, false};
        }
        low = 0x80;
        high = 0xBF;
    }
    return {length, true};
}

}  // namespace

Utf8Sequence utf8_sequence(std::string_view bytes) {
    return sequence_at(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (p != end) {
        std::uint64_t words[2];
        if (end - p >= 16 && (std::memcpy(words, p, 16), ((words[0] | words[1]) & highs) == 0)) {
            p += 16;
            continue;
        }
        if (end - p >= 8 && (std::memcpy(words, p, 8), (words[0] & highs) == 0)) {
            p += 8;
            continue;
        }
        // Fewer than eight bytes left: the text's last eight, which overlap bytes already
        // checked, are all ASCII in the common case, and then so is the rest.
        if (end - p < 8 && bytes.size() >= 8 &&
            (std::memcpy(words, end - 8, 8), (words[0] & highs) == 0)) {
            return true;
        }
        const Utf8Sequence sequence = sequence_at(p, static_cast<std::size_t>(end - p));
        if (!sequence.valid) {
            return false;
        }
        p += sequence.length;
    }
    return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
    // Whether the bytes are one well-formed character that is white space. Ill-formed bytes are
    // no white space: trimming stops there, reading nothing beyond the text.
    const auto white_space_at = [](std::string_view bytes) -> std::size_t {
        const auto sequence = utf8_sequence(bytes);
        if (!sequence.valid ||
            !is_unicode_white_space(decode_utf8(bytes.substr(0, sequence.length)).value)) {
            return 0;
        }
        return sequence.length;
    };
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t length = white_space_at(text.substr(begin));
        if (length == 0) {
            break;
        }
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && is_utf8_continuation(text[start])) {
            --start;
        }
        if (white_space_at(text.substr(start, end - start)) != end - start) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace platform
