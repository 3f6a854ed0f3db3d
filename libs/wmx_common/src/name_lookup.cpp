// Name look-ups on threads of their own, with a bound on how many run at once.
#include "wmx_common/name_lookup.hpp"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/any_completion_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/prefer.hpp>

namespace wmx_common {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using lookup_detail::Handler;

// One look-up from its start to its result. `handler` is present while someone waits for it.
struct Pending {
    NameResolver resolve;
    std::string host;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::optional<Handler> handler;
    // The handler's executor, counted as work while the handler waits here.
    std::optional<asio::any_completion_executor> executor;
};

// Completes the waiting handler, if any, with `result` on its executor.
void complete(Pending& pending, LookupResult result) {
    std::unique_lock lock(pending.mutex);
    if (!pending.handler) {
        return;  // abandoned: nobody waits for this result
    }
    auto handler = std::move(*pending.handler);
    pending.handler.reset();
    auto executor = std::move(*pending.executor);
    pending.executor.reset();
    lock.unlock();
    // Never inside the call that completes it: the waiter may be cancelling right now.
    asio::prefer(executor, asio::execution::blocking.never)
        .execute([handler = std::move(handler), result = std::move(result)]() mutable {
            asio::get_associated_cancellation_slot(handler).clear();
            std::move(handler)(std::move(result));
        });
}

bool awaited(Pending& pending) {
    const std::lock_guard lock(pending.mutex);
    return pending.handler.has_value();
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
            complete(*pending, LookupResult{boost::system::error_code(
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
        complete(pending, std::move(result));
    }

    // A place is free: the next queued look-up that someone still waits for takes it.
    void pass_on() {
        std::unique_lock lock(mutex_);
        while (!queued_.empty()) {
            auto next = std::move(queued_.front());
            queued_.pop_front();
            if (awaited(*next)) {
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

void lookup_detail::start(NameResolver resolve, std::string host, std::uint16_t port,
                          Handler handler) {
    auto pending = std::make_shared<Pending>();
    pending->resolve = std::move(resolve);
    pending->host = std::move(host);
    pending->port = port;
    pending->executor.emplace(asio::prefer(asio::get_associated_executor(handler),
                                           asio::execution::outstanding_work.tracked));
    auto slot = asio::get_associated_cancellation_slot(handler);
    pending->handler.emplace(std::move(handler));
    if (slot.is_connected()) {
        // The waiter gives up: it gets operation_aborted now, the look-up's result is dropped.
        slot.assign([weak = std::weak_ptr<Pending>(pending)](asio::cancellation_type) {
            if (auto held = weak.lock()) {
                complete(*held, LookupResult{asio::error::operation_aborted, {}});
            }
        });
    }
    places().admit(pending);
}

}  // namespace wmx_common
