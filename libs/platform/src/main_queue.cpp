// The serial main queue: a heap of blocks ordered by due time and then by the order they were
// queued, run one at a time by the main thread.
#include "platform/main_queue.hpp"

#include <algorithm>
#include <condition_variable>

#include "platform/fatal.hpp"

namespace platform {

namespace {

// std::push_heap keeps the greatest on top; the earliest entry must be there.
template <class Entry>
bool later(const Entry& a, const Entry& b) {
    return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
}

}  // namespace

SerialMainQueue::SerialMainQueue(MonotonicClock& clock, MainThreadTest is_main_thread)
    : clock_(clock), is_main_thread_(std::move(is_main_thread)) {}

bool SerialMainQueue::is_main_thread() {
    return is_main_thread_();
}

void SerialMainQueue::push(std::chrono::nanoseconds due, Block block) {
    std::lock_guard lock(mutex_);
    entries_.push_back(Entry{due, next_sequence_++, std::move(block)});
    std::push_heap(entries_.begin(), entries_.end(), later<Entry>);
}

void SerialMainQueue::async(Block block) {
    push(clock_.now(), std::move(block));
}

void SerialMainQueue::after(std::chrono::milliseconds delay, Block block) {
    push(clock_.now() + std::max(delay, std::chrono::milliseconds(0)), std::move(block));
}

void SerialMainQueue::sync(Block block) {
    if (is_main_thread()) {
        fatal("MainQueue::sync on the main thread would wait for itself");
    }
    std::mutex done_mutex;
    std::condition_variable done_changed;
    bool done = false;
    async([&] {
        block();
        std::lock_guard lock(done_mutex);
        done = true;
        done_changed.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done_changed.wait(lock, [&] { return done; });
}

std::optional<MainQueue::Block> SerialMainQueue::pop_due() {
    const auto now = clock_.now();
    std::lock_guard lock(mutex_);
    if (entries_.empty() || entries_.front().due > now) {
        return std::nullopt;
    }
    std::pop_heap(entries_.begin(), entries_.end(), later<Entry>);
    auto block = std::move(entries_.back().block);
    entries_.pop_back();
    return block;
}

std::size_t SerialMainQueue::run_ready() {
    if (!is_main_thread()) {
        fatal("SerialMainQueue::run_ready off the main thread");
    }
    std::size_t ran = 0;
    // The lock is not held while a block runs: a block may queue others.
    while (auto block = pop_due()) {
        (*block)();
        ++ran;
    }
    return ran;
}

std::optional<std::chrono::nanoseconds> SerialMainQueue::next_due() const {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) {
        return std::nullopt;
    }
    return entries_.front().due;
}

std::size_t SerialMainQueue::pending() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace platform
