// The ladder of TLS attempts: a road's table read top down, the attempt each step starts, and
// the loop that climbs it.
#include "transport/tls/attempt_ladder.hpp"

#include <utility>

#include "platform/log.hpp"

namespace transport {
namespace {

bool applies(const TlsStep& step, const TlsAttemptState& failed, const AttemptFailure& failure) {
    if (step.stack && *step.stack != failed.tls_type) {
        return false;
    }
    switch (step.when) {
        case TlsWhen::certificate_refused_at_2:
            // Any other failure says nothing about the certificate and must not switch its
            // checks off for this host: it goes on as under 0.
            return failed.accept_invalid_cert == 2 && failure.certificate;
        case TlsWhen::type_uncached:
            return !failed.type_cached;
        case TlsWhen::always:
            return true;
    }
    return false;
}

}  // namespace

TlsFallback next_tls_step(std::span<const TlsStep> steps, const TlsAttemptState& failed,
                          const AttemptFailure& failure) {
    if (failure.final) {
        return TlsFallback::none;
    }
    for (const auto& step : steps) {
        if (applies(step, failed, failure)) {
            return step.next;
        }
    }
    return TlsFallback::none;
}

TlsAttemptState tls_attempt_after(const TlsAttemptState& failed, TlsFallback next) {
    auto state = failed;
    if (next == TlsFallback::accepting_invalid) {
        state.accept_invalid_cert = 1;
    } else if (next == TlsFallback::platform) {
        state.tls_type = TlsType::NativeTls;
        state.accept_invalid_cert = failed.initial_accept_invalid_cert;
    }
    return state;
}

boost::asio::awaitable<std::optional<platform::Error>> climb_tls_road(const TlsRoad& road,
                                                                      std::string_view url,
                                                                      TlsAttemptState first,
                                                                      const TlsAttemptRun& run,
                                                                      const TlsRemember& remember) {
    auto attempt = first;
    for (;;) {
        auto failure = co_await run(attempt);
        if (!failure) {
            remember(url, attempt.tls_type, accepts_invalid(attempt.accept_invalid_cert) ? 1 : 0);
            co_return std::nullopt;
        }
        const auto next = next_tls_step(road.steps, attempt, *failure);
        switch (next) {
            case TlsFallback::none:
                co_return std::move(failure->error);
            case TlsFallback::report_error:
                LOG_ERROR(road.log_target, "{}", road.error_line(attempt, url, failure->error));
                co_return std::move(failure->error);
            case TlsFallback::accepting_invalid:
            case TlsFallback::platform:
                LOG_WARN(road.log_target, "{}", road.warning(attempt, next, url, failure->error));
                attempt = tls_attempt_after(attempt, next);
                break;
        }
    }
}

}  // namespace transport
