// Conversions of classified JSON numbers to the message family's numeric kinds.
#include "wmx_common/json/number.hpp"

#include <cmath>

namespace wmx_common::json {

namespace detail {

platform::Error integer_refusal(const Number& number) {
    if (number.kind == Number::Kind::floating) {
        return refusal("invalid type: floating point number, expected an integer");
    }
    return refusal("invalid value: integer out of range");
}

}  // namespace detail

float number_to_f32(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_int:
            return static_cast<float>(number.u);
        case Number::Kind::negative_int:
            return static_cast<float>(number.i);
        case Number::Kind::floating:
            break;
    }
    // Halfway between the largest float and 2^128: from here on, rounding to nearest gives
    // infinity. Below it the conversion rounds to a finite float.
    constexpr double overflow = 340282356779733661637539395458142568448.0;
    if (std::fabs(number.f) >= overflow) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        return number.f > 0 ? inf : -inf;
    }
    return static_cast<float>(number.f);
}

}  // namespace wmx_common::json
