// The short text of an elapsed time that log lines print: the value in the largest of the units
// s, ms, µs and ns in which it is at least 1, with the decimal fraction down to the nanosecond
// and no trailing zeros ("2.0034s", "850ms", "1.5µs", "1s", "0ns").
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::common {

// A negative duration reads as "0ns".
std::string duration_text(std::chrono::nanoseconds elapsed);

}  // namespace tarnwick::common
