// The ladder of TLS attempts that a connect climbs until one succeeds: for a host whose stack is
// not cached, the in-process TLS client verifying, the same client accepting invalid
// certificates once a certificate was refused (only while the accept value is 2), then the
// platform's stack; for a cached host its cached stack alone. The first success is remembered
// for the host with the low bit of its accept value.
//
// The machinery is one; each road that climbs it (the WebSocket connect, the HTTPS proxy)
// describes itself in a `TlsRoad`: the table of its steps, read top down, and the texts of its
// log lines. What differs between the roads is in those tables and nowhere else.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/result.hpp"
#include "transport/tls/tls.hpp"

namespace transport {

// The stack and certificate rule of one attempt. `accept_invalid_cert` is the three-valued byte
// of the TLS caches (0 verify, 1 accept invalid certificates, 2 verify and allow the fallback to
// accepting); a stack accepts invalid certificates when its low bit is set.
struct TlsAttemptState {
    TlsType tls_type = TlsType::Plain;
    std::uint8_t accept_invalid_cert = 0;
    std::uint8_t initial_accept_invalid_cert = 0;  // the value at the start of the connect
    bool type_cached = false;                      // the first attempt's type came from the cache
};

// Whether a stack run under `accept_invalid_cert` accepts invalid certificates.
constexpr bool accepts_invalid(std::uint8_t accept_invalid_cert) {
    return (accept_invalid_cert & 1) != 0;
}

// How one attempt failed.
struct AttemptFailure {
    platform::Error error;
    bool final = false;        // ends the connect at once: no fallback, no log
    bool certificate = false;  // the server's certificate did not verify
};

// What follows a failed attempt.
enum class TlsFallback {
    none,               // the error ends the connect, nothing logged
    accepting_invalid,  // the same stack again, accepting invalid certificates
    report_error,       // log the road's error line and end the connect
    platform,           // the platform's stack with the connect's initial accept value
};

// When a row of a road's table applies to a failed attempt.
enum class TlsWhen {
    certificate_refused_at_2,  // the certificate was refused and the accept value is 2
    type_uncached,             // the connect's first type did not come from the cache
    always,
};

// One row of a road's table: a failed attempt over `stack` (over any stack when absent) for
// which `when` holds goes on with `next`.
struct TlsStep {
    std::optional<TlsType> stack;
    TlsWhen when;
    TlsFallback next;
};

// A road: its log target, its table and the texts of its log lines.
struct TlsRoad {
    std::string_view log_target;
    std::span<const TlsStep> steps;
    // The warning that announces `next` after `failed` failed with `error`.
    std::string (*warning)(const TlsAttemptState& failed, TlsFallback next, std::string_view url,
                           const platform::Error& error);
    // The error line of a connect that `report_error` ends.
    std::string (*error_line)(const TlsAttemptState& failed, std::string_view url,
                              const platform::Error& error);
};

// What follows `failure` of `failed` on a road with `steps`: `none` for a final failure, else
// the first row that matches, else `none`.
TlsFallback next_tls_step(std::span<const TlsStep> steps, const TlsAttemptState& failed,
                          const AttemptFailure& failure);

// The attempt that `next` (`accepting_invalid` or `platform`) starts after `failed`.
TlsAttemptState tls_attempt_after(const TlsAttemptState& failed, TlsFallback next);

// One attempt by the given state: nullopt when it succeeded (the caller keeps what it made),
// else how it failed.
using TlsAttemptRun =
    std::function<boost::asio::awaitable<std::optional<AttemptFailure>>(const TlsAttemptState&)>;
// Records the stack and the accept bit (0 or 1) that worked for `url`.
using TlsRemember = std::function<void(std::string_view url, TlsType type, std::uint8_t accept)>;

// Runs attempts from `first` on along `road` until one succeeds (remembered, nullopt) or the
// road ends (the error of the last attempt). Attempts follow one another, never overlap; each
// fallback logs the road's warning, and `report_error` its error line.
boost::asio::awaitable<std::optional<platform::Error>> climb_tls_road(const TlsRoad& road,
                                                                      std::string_view url,
                                                                      TlsAttemptState first,
                                                                      const TlsAttemptRun& run,
                                                                      const TlsRemember& remember);

}  // namespace transport
