// What the fuzz targets share: the check that ends a run whose property broke (the fuzzer takes
// the abort as a crash and keeps the input), and the key the sealed corpora were made with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_support {

inline void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The key the sealed corpora were made with: 00 01 ... 1F.
inline std::array<std::uint8_t, 32> corpus_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i);
    }
    return key;
}

}  // namespace fuzz_support
