// The main queue of the OS seam: blocks of work that run one at a time on the main thread, in
// the order they are due.
//
// `SerialMainQueue` is the implementation on systems without a main dispatch queue. It keeps
// the blocks itself; the thread that it calls the main thread runs them with `run_ready()`. The
// service's main thread runs the IPC runtime and never services this queue otherwise; tests do.
// On macOS the blocks go to the main dispatch queue, which the main run loop services; such an
// implementation meets `run_ready` by running the main run loop (see there).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/monotonic_clock.hpp"

namespace platform {

class MainQueue {
  public:
    using Block = std::function<void()>;

    virtual ~MainQueue() = default;

    virtual bool is_main_thread() = 0;
    // Queues the block to run as soon as the main thread services the queue.
    virtual void async(Block block) = 0;
    // Queues the block to run once `delay` has passed on the monotonic clock.
    virtual void after(std::chrono::milliseconds delay, Block block) = 0;
    // Queues the block and returns once the main thread has run it. Called on the main thread
    // it would wait for itself for ever, so there it is a fatal error.
    virtual void sync(Block block) = 0;
    // A drain of the main queue, main thread only (a fatal error elsewhere): returns once every
    // block that is due has run, earliest due time first and in the order queued among equal
    // ones, blocks queued meanwhile included once due; blocks due later stay queued. Returns how
    // many ran. For a caller on the main thread that must see its own queued work done before it
    // goes on, such as the release of held keys before the process ends.
    //
    // The main dispatch queue has no single call for this. An implementation over it counts the
    // blocks it hands to the queue and the ones that have run (each wrapped so that it counts
    // itself), and runs the main run loop in its default mode, a short slice at a time, until
    // every block that was due when the drain began, and every one queued due meanwhile, has
    // run; the run loop services the main queue as it runs.
    virtual std::size_t run_ready() = 0;
};

class SerialMainQueue final : public MainQueue {
  public:
    using MainThreadTest = std::function<bool()>;

    SerialMainQueue(MonotonicClock& clock, MainThreadTest is_main_thread);

    bool is_main_thread() override;
    void async(Block block) override;
    void after(std::chrono::milliseconds delay, Block block) override;
    void sync(Block block) override;

    std::size_t run_ready() override;
    // The due time of the earliest block queued; none when the queue is empty.
    std::optional<std::chrono::nanoseconds> next_due() const;
    std::size_t pending() const;

  private:
    struct Entry {
        std::chrono::nanoseconds due;
        std::uint64_t sequence;
        Block block;
    };

    void push(std::chrono::nanoseconds due, Block block);
    std::optional<Block> pop_due();

    MonotonicClock& clock_;
    MainThreadTest is_main_thread_;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;  // a heap, earliest (due, sequence) on top
    std::uint64_t next_sequence_ = 0;
};

// True on the thread that started the process (Linux: its thread id is the process id).
bool is_process_main_thread();

}  // namespace platform
