// Shared vocabulary of the JSON text layer of the IPC messages: refusals, the kinds of JSON
// value a reader can meet, the description of a variant family, and exact name matching.
//
// Every reader refuses a message with a `platform::Error` whose text says what was wrong; the
// texts never leave the process. Names (variant names, member names, "t" and "c") are compared
// as whole byte strings after JSON escapes are decoded: same length, same bytes, case matters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace wmx_common::json {

// Arrays and objects nest at most this many levels, the outermost one included.
inline constexpr int max_depth = 127;

inline platform::Error refusal(std::string text) {
    return platform::Error{std::move(text)};
}

// The kind of the next value, as far as a reader can tell before reading it.
enum class JsonType : std::uint8_t { null, boolean, number, string, array, object };

// What a variant carries, which decides what its "c" may hold and whether it may be left out.
enum class Payload : std::uint8_t {
    none,      // no payload: "c" absent or null
    optional,  // an optional value: "c" absent reads as absent
    required,  // any other payload: "c" must be there
};

struct Variant {
    std::string_view name;
    Payload payload = Payload::required;
};

namespace detail {

template <class Word>
Word load_word(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

}  // namespace detail

// Exact comparison of two names. Names are short, so inline word compares beat a call to
// memcmp: eight bytes at a time, the last word overlapping the one before it; four bytes
// likewise from four bytes on; below that byte by byte.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) {
        return false;
    }
    const char* x = a.data();
    const char* y = b.data();
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (detail::load_word<std::uint64_t>(x + i) !=
                detail::load_word<std::uint64_t>(y + i)) {
                return false;
            }
        }
        return detail::load_word<std::uint64_t>(x + n - 8) ==
               detail::load_word<std::uint64_t>(y + n - 8);
    }
    if (n >= 4) {
        return detail::load_word<std::uint32_t>(x) == detail::load_word<std::uint32_t>(y) &&
               detail::load_word<std::uint32_t>(x + n - 4) ==
                   detail::load_word<std::uint32_t>(y + n - 4);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return false;
        }
    }
    return true;
}

// Position of `name` in `names`, exact comparison; nullopt when it is none of them.
inline std::optional<std::size_t> match_name(std::span<const std::string_view> names,
                                             std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (same_name(names[i], name)) {
            return i;
        }
    }
    return std::nullopt;
}

// Position of the variant called `name`, or a refusal that lists the known variants. The text
// read is left out of the refusal: in a misplaced value it could be anything, a secret too.
inline platform::Result<std::size_t> match_variant(std::span<const Variant> variants,
                                                   std::string_view name) {
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (same_name(variants[i].name, name)) {
            return i;
        }
    }
    std::string text = "unknown variant, expected one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        text += i == 0 ? "`" : ", `";
        text += variants[i].name;
        text += '`';
    }
    return refusal(std::move(text));
}

// The variants of one family looked up by name through a small hash table: a family has up to
// dozens of variants, and comparing the name with each of them in turn would cost more than the
// rest of reading a short message. Matches exactly as `match_variant` does, refusal included.
// Each slot holds the name it stands for beside the variant's index, so a probe goes from the
// slot straight to the name's bytes.
class VariantIndex {
  public:
    explicit VariantIndex(std::span<const Variant> variants) : variants_(variants) {
        if (variants.size() >= empty) {
            return;  // too many for the table: `match` scans
        }
        for (std::size_t i = 0; i < variants.size(); ++i) {
            std::size_t at = slot(variants[i].name);
            while (slots_[at].index != empty) {
                at = (at + 1) % slots_.size();
            }
            slots_[at] = Slot{variants[i].name, static_cast<std::uint8_t>(i)};
        }
    }

    std::span<const Variant> variants() const { return variants_; }

    platform::Result<std::size_t> match(std::string_view name) const {
        if (const std::size_t index = find(name); index != npos) {
            return index;
        }
        return match_variant(variants_, name);
    }
    // As `match`, `npos` instead of the refusal. (A plain index: g++ returns an optional of
    // one through memory, and the caller's reload of it stalls on the store.)
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::size_t find(std::string_view name) const {
        if (variants_.size() >= empty) {
            for (std::size_t i = 0; i < variants_.size(); ++i) {
                if (same_name(variants_[i].name, name)) {
                    return i;
                }
            }
            return npos;
        }
        // The table always keeps free slots, so the probe ends.
        for (std::size_t at = slot(name); slots_[at].index != empty;
             at = (at + 1) % slots_.size()) {
            if (same_name(slots_[at].name, name)) {
                return slots_[at].index;
            }
        }
        return npos;
    }

  private:
    static constexpr std::uint8_t empty = 0xFF;

    struct Slot {
        std::string_view name;
        std::uint8_t index = empty;
    };

    // Mixes the length with the first, middle and last byte: enough to tell apart the names of
    // a family, which differ in length or in those bytes far more often than not.
    static std::size_t slot(std::string_view name) {
        std::size_t h = name.size() * 0x9E37;
        if (!name.empty()) {
            h ^= static_cast<unsigned char>(name.front()) * 31u;
            h ^= static_cast<unsigned char>(name[name.size() / 2]) * 131u;
            h ^= static_cast<unsigned char>(name.back()) * 7u;
        }
        return (h ^ (h >> 8)) % 256;
    }

    std::span<const Variant> variants_;
    std::array<Slot, 256> slots_{};
};

}  // namespace wmx_common::json
