// A ladder of TLS attempts driven from a script of outcomes instead of a network: each attempt
// takes the next outcome (a plain failure once the script is used up), fails with the text
// "attempt {n} failed", and the run records what was tried, remembered and logged.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"
#include "transport/tls/attempt_ladder.hpp"

namespace attempt_script {

enum class Outcome { ok, fails, certificate, final };

struct Tried {
    transport::TlsType type;
    int accept;
    bool operator==(const Tried&) const = default;
};

struct Run {
    std::vector<Tried> tried;
    std::vector<std::string> remembered;  // "{url} {type}/{accept}"
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    std::string outcome;  // "ok" or the error text
};

// Records the attempt over `state` and takes its outcome from `script`: nullopt for success,
// else the failure.
inline std::optional<transport::AttemptFailure> next(Run& run, std::deque<Outcome>& script,
                                                     const transport::TlsAttemptState& state) {
    run.tried.push_back({state.tls_type, state.accept_invalid_cert});
    const auto outcome = script.empty() ? Outcome::fails : script.front();
    if (!script.empty()) {
        script.pop_front();
    }
    const auto error = platform::Error::io(
        platform::IoKind::other, "attempt " + std::to_string(run.tried.size()) + " failed");
    switch (outcome) {
        case Outcome::ok:
            return std::nullopt;
        case Outcome::fails:
            return transport::AttemptFailure{error};
        case Outcome::certificate:
            return transport::AttemptFailure{error, false, true};
        case Outcome::final:
            return transport::AttemptFailure{error, true};
    }
    return transport::AttemptFailure{error};
}

inline void remember(Run& run, std::string_view url, transport::TlsType type, std::uint8_t accept) {
    run.remembered.push_back(std::string(url) + " " + std::string(transport::tls_type_text(type)) +
                             "/" + std::to_string(accept));
}

// Sorts the captured lines into warnings and errors; each must be under `target`.
inline void take_logs(Run& run, platform::log::ScopedCapture& capture, std::string_view target) {
    for (const auto& record : capture->records()) {
        EXPECT_EQ(record.target, target);
        (record.level == platform::log::Level::warn ? run.warnings : run.errors)
            .push_back(record.message);
    }
}

}  // namespace attempt_script
