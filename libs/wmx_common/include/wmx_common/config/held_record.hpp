// One configuration record held for the life of a store: loaded from its file on first use
// (concurrent first users wait for that one load), then read under a shared lock and changed
// under an exclusive one.
//
// The record is never loaded again. A change and the store that writes it happen inside one
// `write` call, so two changes never write the file at the same time.
//
// `OptionsRecord` is a held record whose `options` map has a hash index kept in step with it.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "wmx_common/config/option_index.hpp"

namespace wmx_common::config {

template <class R>
class HeldRecord {
  public:
    // `changed`, when given, runs under the exclusive lock after the load and after every
    // `write`, so that what a derived record keeps beside the record stays in step with it.
    explicit HeldRecord(std::function<R()> load, std::function<void(const R&)> changed = {})
        : load_(std::move(load)), changed_(std::move(changed)) {}
    HeldRecord(const HeldRecord&) = delete;
    HeldRecord& operator=(const HeldRecord&) = delete;

    // Calls `f(const R&)` under the shared lock and returns its result.
    template <class F>
    decltype(auto) read(F&& f) {
        ensure();
        std::shared_lock lock(mutex_);
        return std::forward<F>(f)(std::as_const(record_));
    }

    // Calls `f(R&)` under the exclusive lock and returns its result.
    template <class F>
    decltype(auto) write(F&& f) {
        ensure();
        std::unique_lock lock(mutex_);
        const AfterWrite after_write{*this};
        return std::forward<F>(f)(record_);
    }

  private:
    // Runs `changed_` as a write ends, also when `f` leaves by an exception, since it may have
    // changed the record half way.
    struct AfterWrite {
        HeldRecord& held;
        ~AfterWrite() { held.run_changed(); }
    };

    void run_changed() {
        if (changed_) {
            changed_(record_);
        }
    }

    void ensure() {
        // Once loaded, the flag answers: cheaper than entering call_once on every access.
        if (loaded_.load(std::memory_order_acquire)) {
            return;
        }
        std::call_once(once_, [this] {
            record_ = load_();
            run_changed();
            loaded_.store(true, std::memory_order_release);
        });
    }

    std::function<R()> load_;
    std::function<void(const R&)> changed_;
    std::once_flag once_;
    std::atomic<bool> loaded_{false};
    std::shared_mutex mutex_;
    R record_{};
};

// The index of `R::options` is rebuilt after the load and after every write, under the lock.
template <class R>
class OptionsRecord : public HeldRecord<R> {
  public:
    explicit OptionsRecord(std::function<R()> load)
        : HeldRecord<R>(std::move(load),
                        [this](const R& r) { options_index_.rebuild(r.options); }) {}

    // Calls `f(const OptionIndex&)` with the index of the record's options under the shared lock
    // and returns its result; what the index points at is valid only inside `f`.
    template <class F>
    decltype(auto) read_options(F&& f) {
        return this->read([&](const R&) -> decltype(auto) {
            return std::forward<F>(f)(std::as_const(options_index_));
        });
    }
    // As `read_options`, calling `f(const R&, const OptionIndex&)` with the record beside.
    template <class F>
    decltype(auto) read_with_options(F&& f) {
        return this->read([&](const R& r) -> decltype(auto) {
            return std::forward<F>(f)(r, std::as_const(options_index_));
        });
    }

  private:
    OptionIndex options_index_;  // guarded by the record's lock
};

}  // namespace wmx_common::config
