// One configuration record held for the life of a store: loaded from its file on first use
// (concurrent first users wait for that one load), then read under a shared lock and changed
// under an exclusive one.
//
// The record is never loaded again. A change and the store that hands its text to the file's
// writer happen inside one `write` call, so the texts reach the writer in the order of the
// changes.
//
// `OptionsRecord` is a held record that publishes an immutable copy of itself, with a hash index
// of its `options` map, after the load and after every write; its option reads take that copy
// and no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

  protected:
    void ensure_loaded() { ensure(); }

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

// The newest of a series of immutable values, read with no lock. Each thread keeps the value it
// read last in a small cache of its own, together with the value's version; a read takes the
// publisher's mutex only when a newer version has been published since. Versions are unique in
// the process, so a cache entry never passes for the value of another object.
//
// The cache holds a reference to the value, so a value stays alive while a thread may still
// read it, and goes once every thread has moved on to a newer one (or ended).
template <class T>
class Published {
  public:
    Published() : slot_(next_slot()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // The newest value; valid until this thread reads a `Published` of the same cache slot
    // again. Only after the first `publish`.
    const T& get() const { return *static_cast<const T*>(cached().value.get()); }
    // The newest value, held for as long as the caller keeps it.
    std::shared_ptr<const T> hold() const {
        return std::static_pointer_cast<const T>(cached().value);
    }
    void publish(std::shared_ptr<const T> value) {
        std::lock_guard lock(mutex_);
        current_ = std::move(value);
        version_.store(versions().fetch_add(1, std::memory_order_relaxed) + 1,
                       std::memory_order_release);
    }

  private:
    struct Slot {
        std::uint64_t version = 0;
        std::shared_ptr<const void> value;
    };
    static constexpr std::size_t kSlots = 8;

    static std::atomic<std::uint64_t>& versions() {
        static std::atomic<std::uint64_t> last{0};
        return last;
    }
    static std::size_t next_slot() {
        static std::atomic<std::size_t> next{0};
        return next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    }
    static std::array<Slot, kSlots>& cache() {
        static thread_local std::array<Slot, kSlots> slots;
        return slots;
    }

    const Slot& cached() const {
        Slot& slot = cache()[slot_];
        if (slot.version != version_.load(std::memory_order_acquire)) {
            std::lock_guard lock(mutex_);
            slot.value = current_;
            slot.version = version_.load(std::memory_order_relaxed);
        }
        return slot;
    }

    const std::size_t slot_;
    mutable std::mutex mutex_;  // publishers, and readers taking a new version
    std::shared_ptr<const T> current_;
    std::atomic<std::uint64_t> version_{0};
};

// After the load and after every write, a copy of the record with an index of its options is
// published (under the lock); the option reads take the copy and no lock.
template <class R>
class OptionsRecord : public HeldRecord<R> {
  public:
    explicit OptionsRecord(std::function<R()> load)
        : HeldRecord<R>(std::move(load), [this](const R& r) { publish(r); }) {}

    // Calls `f(const OptionIndex&)` with the index of the record's options and returns its
    // result; what the index points at is valid only inside `f`, which must not read an options
    // record again (records share the thread's cache slots, see `Published::get`).
    template <class F>
    decltype(auto) read_options(F&& f) {
        this->ensure_loaded();
        return std::forward<F>(f)(std::as_const(published_.get().index));
    }
    // As `read_options`, calling `f(const R&, const OptionIndex&)` with the record beside; the
    // two are one published state, held while `f` runs.
    template <class F>
    decltype(auto) read_with_options(F&& f) {
        this->ensure_loaded();
        const auto held = published_.hold();
        return std::forward<F>(f)(std::as_const(held->record), std::as_const(held->index));
    }

  private:
    struct Snapshot {
        explicit Snapshot(const R& r) : record(r) { index.rebuild(record.options); }
        Snapshot(const Snapshot&) = delete;
        Snapshot& operator=(const Snapshot&) = delete;

        const R record;
        OptionIndex index;  // points into `record.options`
    };

    void publish(const R& r) { published_.publish(std::make_shared<const Snapshot>(r)); }

    Published<Snapshot> published_;
};

}  // namespace wmx_common::config
