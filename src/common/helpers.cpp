// The small services of the service core.
#include "common/helpers.hpp"

#include <sodium.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/fatal.hpp"
#include "wmx_common/config/config_store.hpp"
#include "wmx_common/config/utf8.hpp"

namespace tarnwick {

namespace {

// Mixes plain value conversions with thin wrappers over process-wide state. Where both forms
// exist, the one without parameters fetches the real system, the global configuration store or the
// current time and passes it to the form that does the work, so a rule such as the fallback to
// this constant lives in one place. The sleep is the one coroutine here and has to be awaited on
// an executor.
constexpr std::string_view kUnknownUser = "Unknown";

}  // namespace

Uuid new_v4_uuid() {
    Uuid uuid{};
    // libsodium aborts the process itself when the system's random source fails.
    randombytes_buf(uuid.data(), uuid.size());
    // Keeps the low four random bits and sets the high four: 0xAB becomes 0x4B, so the third group
    // of the text starts with 4.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    // Sets the top two bits to 10: 0xFF becomes 0xBF, so the fourth group of the text starts with
    // 8, 9, a or b.
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

std::string uuid_to_string(const Uuid& u) {
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
        u[14], u[15]);
}

std::string get_user_name(platform::System& system) {
    auto name = system.user_name();
    // The failed lookup is tested first, because the two other tests read the value.
    if (!name || name->empty() || !wmx_common::config::is_valid_utf8(*name)) {
        return std::string(kUnknownUser);
    }
    return std::move(name).value();
}

std::string get_user_name() {
    return get_user_name(platform::real_system());
}

std::string get_app_name(const wmx_common::config::AppNames& names) {
    return names.app_name();
}

std::string get_app_name() {
    return get_app_name(wmx_common::config::ConfigStore::global().names());
}

bool is_custom_app_name(std::string_view app_name) {
    return app_name != wmx_common::config::kDefaultAppName;
}

bool is_custom_app_name() {
    return is_custom_app_name(get_app_name());
}

std::uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
    const auto since = time.time_since_epoch();
    // Tested before the cast, since a negative count would turn into a huge unsigned number.
    if (since.count() < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t get_epoch_millis() {
    return epoch_millis(std::chrono::system_clock::now());
}

boost::asio::awaitable<void> sleep_secs(float seconds) {
    // Widened before multiplying, so that even the largest float stays finite here and is caught
    // by the range test below. 1.5 seconds gives 1500000000.
    const double nanos = static_cast<double>(seconds) * 1e9;
    // 2^63 is exactly representable; anything from it up does not fit the nanosecond count.
    if (!std::isfinite(nanos) || nanos < 0 ||
        nanos >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        // The range test has to come before the cast to an integer below, which is undefined for a
        // value that does not fit.
        fatal(fmt::format("sleep_secs: {} seconds is no valid duration", seconds));
    }
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The fraction of a nanosecond is cut off; 0 is allowed and gives a timer that has already
    // expired.
    timer.expires_after(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
    // Only a cancelled timer ends early; the caller cannot tell the two apart, nor needs to.
    (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

std::string format_bool(bool value) {
    return value ? "true" : "false";
}

std::optional<std::string> as_utf8_str(std::string_view bytes) {
    if (!wmx_common::config::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

}  // namespace tarnwick
