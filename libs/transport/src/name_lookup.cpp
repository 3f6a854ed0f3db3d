// Name look-ups on threads of their own, with a bound on how many run at once. The thread and
// the waiting coroutine share one record; the thread signals an event descriptor when the result
// is in it, which the coroutine waits on through its runtime.
#include "transport/name_lookup.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// One look-up from its start to its result.
struct Pending {
    Pending() : event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~Pending() {
        if (event >= 0) {
            ::close(event);
        }
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    NameResolver resolve;
    std::string host;
    std::uint16_t port = 0;
    int event;  // written once the result is in
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    LookupResult result;
};

// Stores the result and wakes the waiter; touches nothing but the record.
void finish(Pending& pending, LookupResult result) {
    const std::lock_guard lock(pending.mutex);
    pending.result = std::move(result);
    pending.done = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(pending.event, &one, sizeof one);
}

bool abandoned(Pending& pending) {
    const std::lock_guard lock(pending.mutex);
    return pending.abandoned;
}

// The places for running look-ups, process-wide.
class Places {
  public:
    void admit(const std::shared_ptr<Pending>& pending) {
        std::unique_lock lock(mutex_);
        if (running_ == max_lookups_in_flight) {
            queued_.push_back(pending);
            return;
        }
        ++running_;
        lock.unlock();
        launch(pending);
    }

    std::size_t running() const {
        const std::lock_guard lock(mutex_);
        return running_;
    }

  private:
    // A thread for `pending`, which holds a place; the place passes on when it ends.
    void launch(std::shared_ptr<Pending> pending) {
        try {
            std::thread([this, pending] {
                run(*pending);
                pass_on();
            }).detach();
        } catch (const std::system_error& e) {
            finish(*pending, LookupResult{boost::system::error_code(
                                              e.code().value(), boost::system::system_category()),
                                          {}});
            pass_on();
        }
    }

    static void run(Pending& pending) {
        LookupResult result;
        try {
            result = pending.resolve(pending.host, pending.port);
        } catch (const std::exception&) {
            result.error = asio::error::host_not_found_try_again;
        }
        finish(pending, std::move(result));
    }

    // A place is free: the next queued look-up that someone still waits for takes it.
    void pass_on() {
        std::unique_lock lock(mutex_);
        while (!queued_.empty()) {
            auto next = std::move(queued_.front());
            queued_.pop_front();
            if (!abandoned(*next)) {
                lock.unlock();
                launch(std::move(next));
                return;
            }
        }
        --running_;
    }

    mutable std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<std::shared_ptr<Pending>> queued_;
};

Places& places() {
    static auto* instance = new Places();
    return *instance;
}

boost::system::error_code last_system_error() {
    return boost::system::error_code(errno, boost::system::system_category());
}

}  // namespace

LookupResult system_resolve(const std::string& host, std::uint16_t port) {
    asio::io_context context;
    tcp::resolver resolver(context);
    LookupResult result;
    const auto found = resolver.resolve(host, std::to_string(port),
                                        asio::ip::resolver_base::numeric_service, result.error);
    if (!result.error) {
        for (const auto& entry : found) {
            result.addresses.push_back(entry.endpoint());
        }
    }
    return result;
}

std::size_t lookups_in_flight() {
    return places().running();
}

asio::awaitable<LookupResult> lookup(NameResolver resolve, std::string host, std::uint16_t port) {
    auto pending = std::make_shared<Pending>();
    if (pending->event < 0) {
        co_return LookupResult{last_system_error(), {}};
    }
    // The waiter's own descriptor of the event, so that either side may close first.
    const int watched = ::fcntl(pending->event, F_DUPFD_CLOEXEC, 0);
    if (watched < 0) {
        co_return LookupResult{last_system_error(), {}};
    }
    asio::posix::stream_descriptor watch(co_await asio::this_coro::executor, watched);
    pending->resolve = std::move(resolve);
    pending->host = std::move(host);
    pending->port = port;
    places().admit(pending);
    for (;;) {
        const auto [ec] = co_await watch.async_wait(asio::posix::descriptor_base::wait_read,
                                                    asio::as_tuple(asio::use_awaitable));
        const std::lock_guard lock(pending->mutex);
        if (pending->done) {
            co_return std::move(pending->result);
        }
        if (ec) {
            // Given up: the look-up runs on (or never starts) and its result is dropped.
            pending->abandoned = true;
            co_return LookupResult{asio::error::operation_aborted, {}};
        }
    }
}

}  // namespace transport
