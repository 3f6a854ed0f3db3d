// One configuration record held for the life of a store: loaded from its file on first use
// (concurrent first users wait for that one load), then read under a shared lock and changed
// under an exclusive one.
//
// The record is never loaded again. A change and the store that writes it happen inside one
// `write` call, so two changes never write the file at the same time.
#pragma once

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace wmx_common::config {

template <class R>
class HeldRecord {
  public:
    explicit HeldRecord(std::function<R()> load) : load_(std::move(load)) {}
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
        return std::forward<F>(f)(record_);
    }

  private:
    void ensure() {
        std::call_once(once_, [this] { record_ = load_(); });
    }

    std::function<R()> load_;
    std::once_flag once_;
    std::shared_mutex mutex_;
    R record_{};
};

}  // namespace wmx_common::config
