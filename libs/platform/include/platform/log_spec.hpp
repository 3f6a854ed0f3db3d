// The log specification: which records a logger writes.
//
// A specification is a global level and a list of module-name prefixes, each with a level. The
// named entry with the longest module name that is a prefix of a record's target decides; when
// none matches, the global entry does; without a global entry nothing passes. An optional regular
// expression (ECMAScript dialect) further keeps only the records whose message contains a match.
//
// The text form, as the environment variable holds it:
//
//   debug,boost::beast=warn,libtarnwick::ipc=trace/Started
//
// "/" separates the entry list from the optional message filter; "," separates entries; an entry
// is a level (the global one), a module name (level trace), "module=" (trace) or "module=level".
// Level names are "off", "error", "warn", "info", "debug" and "trace", in any letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "platform/result.hpp"

namespace platform::log {

// A level of a specification entry: a record passes when its level is this one or more severe;
// `off` lets nothing pass.
enum class LevelFilter : std::uint8_t { off = 0, error, warn, info, debug, trace };

struct ModuleFilter {
    std::string module;  // a prefix of record targets, never empty
    LevelFilter level;
};

class LogSpec {
  public:
    // The specification without entries: nothing passes.
    LogSpec() = default;

    // Whether a record of this level and target passes the level entries.
    bool enabled(Level level, std::string_view target) const;
    // Whether a message passes the text filter (always true without one).
    bool message_passes(std::string_view message) const;

    std::optional<LevelFilter> global() const { return global_; }
    // Ordered by module-name length, longest first.
    const std::vector<ModuleFilter>& modules() const { return modules_; }
    bool has_message_filter() const { return message_filter_.has_value(); }

  private:
    friend Result<LogSpec> parse_log_spec(std::string_view text);

    std::optional<LevelFilter> global_;
    std::vector<ModuleFilter> modules_;
    std::optional<std::regex> message_filter_;
};

// Parses the text form. Every error of the text is collected; the error text lists all of them,
// separated by "; ". A later entry for the same module (or a later global level) replaces an
// earlier one.
Result<LogSpec> parse_log_spec(std::string_view text);

// The environment variable whose value replaces the built-in specification.
inline constexpr const char* kLogSpecEnvVar = "CORVEX_LOG";

// The built-in specification: the service's own records from debug up, and only warnings and
// errors from the HTTP client, TLS and real-time media libraries.
inline constexpr std::string_view kDefaultLogSpec =
    "debug,boost::beast=warn,openssl=warn,rtc_sctp=warn,rtc_media=warn";

// The specification to use given the environment variable's value (nullptr when it is unset):
// the parsed value when it is valid UTF-8 and parses without any error, else the built-in one.
// Fails only should the built-in text itself not parse.
Result<LogSpec> select_log_spec(const char* env_value);

}  // namespace platform::log
