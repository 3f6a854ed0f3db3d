// STUN answers for the tests, the fuzz seeds and the benchmarks, all to the transaction id
// 00 01 ... 0B. The coturn answers were captured from a real `turnserver --stun-only` in a
// private network namespace, asked from [2001:db8:1::1] and 192.0.2.10: XOR-MAPPED-ADDRESS,
// MAPPED-ADDRESS, RESPONSE-ORIGIN and SOFTWARE.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "probes/stun.hpp"

namespace test_support {

inline constexpr tarnwick::probes::StunTransactionId kSampleId = {0, 1, 2, 3, 4,  5,
                                                                  6, 7, 8, 9, 10, 11};

// Mapped address [2001:db8:1::1]:60490.
inline const std::string kCoturnIpv6Answer =
    "010100602112a442000102030405060708090a0b002000140002cd580113a9fa000002030405060708090a0a"
    "000100140002ec4a20010db8000100000000000000000001802b001400024b6620010db80001000000000000"
    "0000000180220014436f7475726e2d342e362e312027476f72737427";

// Mapped address 192.0.2.10:35693.
inline const std::string kCoturnIpv4Answer =
    "0101003c2112a442000102030405060708090a0b002000080001aa7fe112a6480001000800018b6dc000020a"
    "802b000800014b66c000020a80220014436f7475726e2d342e362e312027476f72737427";

// A success response with only XOR-MAPPED-ADDRESS [2001:db8::5]:443.
inline const std::string kDocumentationAnswer =
    "010100182112a442000102030405060708090a0b00200014000220a90113a9fa000102030405060708090a0e";

inline std::vector<std::uint8_t> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        throw std::invalid_argument("odd hex text");
    }
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        out.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

}  // namespace test_support
