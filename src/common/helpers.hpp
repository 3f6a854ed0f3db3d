// Small services that the request handler and its companions call: user and application names,
// the switch-sides UUID text, the wall clock in milliseconds, the asynchronous sleep and a few
// text helpers.
//
// Each that reads a fact of the machine has a form taking the injected piece (`System`,
// `AppNames`, a time point) for tests, and a form on the service's process-wide state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/system.hpp"
#include "wmx_common/config/names.hpp"

namespace tarnwick {

using Uuid = std::array<std::uint8_t, 16>;

// A random version-4 UUID from the system's random source.
Uuid new_v4_uuid();
// 36 characters: lower-case hexadecimal digits in groups of 8, 4, 4, 4 and 12, joined by "-".
std::string uuid_to_string(const Uuid& uuid);

// The login name of the effective user; "Unknown" when the lookup fails, the name is empty or
// it is not valid UTF-8.
std::string get_user_name(platform::System& system);
std::string get_user_name();

std::string get_app_name(const wmx_common::config::AppNames& names);
std::string get_app_name();
// True unless the name is exactly "Corvex".
bool is_custom_app_name(std::string_view app_name);
bool is_custom_app_name();

// Whole milliseconds since the Unix epoch, rounded down; 0 before the epoch.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point time);
std::uint64_t get_epoch_millis();

// Sleeps on the runtime's timer. A negative, not-a-number or infinite value, or one too large for
// a nanosecond duration, is a programming error and ends the process.
boost::asio::awaitable<void> sleep_secs(float seconds);

// "true" or "false".
std::string format_bool(bool value);

// The bytes as text when they are valid UTF-8.
std::optional<std::string> as_utf8_str(std::string_view bytes);

}  // namespace tarnwick
