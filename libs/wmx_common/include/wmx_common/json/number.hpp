// A JSON number as the readers classify it, and its conversion to the numeric kinds of the
// message family.
//
// A number written without minus sign, fraction or exponent that fits 64 bits is an unsigned
// integer; one with a minus sign and no fraction or exponent that fits 64 bits is a negative
// integer; every other number (a fraction, an exponent, -0, or an integer beyond 64 bits) is
// a float held as the nearest 64-bit float, ±infinity beyond its range. Integer kinds take
// only integers within their range; a float is refused even when it is whole. A 32-bit float
// takes any number: an integer directly, a float by way of its 64-bit value.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>

#include "wmx_common/json/basics.hpp"

namespace wmx_common::json {

struct Number {
    enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };

    Kind kind = Kind::unsigned_int;
    std::uint64_t u = 0;  // unsigned_int
    std::int64_t i = 0;   // negative_int, always below zero
    double f = 0.0;       // floating

    static Number from_unsigned(std::uint64_t v) { return {Kind::unsigned_int, v, 0, 0.0}; }
    static Number from_negative(std::int64_t v) { return {Kind::negative_int, 0, v, 0.0}; }
    static Number from_float(double v) { return {Kind::floating, 0, 0, v}; }
};

namespace detail {
platform::Error integer_refusal(const Number& number);
}  // namespace detail

template <std::integral T>
requires(!std::same_as<T, bool>) platform::Result<T> number_to_integer(const Number& number) {
    using limits = std::numeric_limits<T>;
    if (number.kind == Number::Kind::unsigned_int &&
        number.u <= static_cast<std::uint64_t>(limits::max())) {
        return static_cast<T>(number.u);
    }
    if constexpr (limits::is_signed) {
        if (number.kind == Number::Kind::negative_int &&
            number.i >= static_cast<std::int64_t>(limits::min())) {
            return static_cast<T>(number.i);
        }
    }
    return detail::integer_refusal(number);
}

// Never fails: every number has a 32-bit float value (±infinity beyond its range).
float number_to_f32(const Number& number);

}  // namespace wmx_common::json
