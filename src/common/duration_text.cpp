// The short duration text of log lines.
#include "common/duration_text.hpp"

#include <array>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace tarnwick::common {
namespace {

struct Unit {
    std::int64_t nanos;   // nanoseconds in one unit
    int fraction_digits;  // decimal digits of the sub-unit part
    std::string_view name;
};

constexpr std::array<Unit, 4> kUnits = {{
    {1'000'000'000, 9, "s"},
    {1'000'000, 6, "ms"},
    {1'000, 3, "\u00b5s"},
    {1, 0, "ns"},
}};

// The digits of `rest` (below 10^digits) with leading zeros kept and trailing zeros dropped.
std::string fraction_text(std::int64_t rest, int digits) {
    if (digits == 0) {
        return "";
    }
    std::string text = fmt::format("{:0{}}", rest, digits);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::string duration_text(std::chrono::nanoseconds elapsed) {
    const std::int64_t nanos = elapsed.count() < 0 ? 0 : elapsed.count();
    for (const Unit& unit : kUnits) {
        if (nanos < unit.nanos && unit.nanos != 1) {
            continue;
        }
        const std::int64_t whole = nanos / unit.nanos;
        const std::string fraction = fraction_text(nanos % unit.nanos, unit.fraction_digits);
        if (fraction.empty()) {
            return fmt::format("{}{}", whole, unit.name);
        }
        return fmt::format("{}.{}{}", whole, fraction, unit.name);
    }
    return "0ns";
}

}  // namespace tarnwick::common
