// The record writer's thread, its group commit and the waits for it.
#include "wmx_common/config/record_writer.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

namespace wmx_common::config {
namespace {

// The open `DeferredStores` scopes of this thread, and what their stores handed over.
thread_local int deferred_depth = 0;
thread_local PendingWrites deferred_writes;

}  // namespace

RecordWriter::RecordWriter(RecordFiles& files, std::string suffix)
    : files_(files), suffix_(std::move(suffix)) {}

RecordWriter::~RecordWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::uint64_t RecordWriter::store(MakeText make_text) {
    std::uint64_t number = 0;
    // The path is worked out before the lock, which the writer's thread takes after every write.
    auto path = files_.file_path(suffix_);
    {
        std::unique_lock lock(mutex_);
        number = ++handed_;
        Job job{number, std::move(path), std::move(make_text)};
        if (!start_locked()) {
            // Without a thread of its own the writer writes on the caller's, as stores always
            // did; no other write of the record can be under way then.
            lock.unlock();
            files_.store_config_text(job.path, job.make_text(), suffix_);
            lock.lock();
            written_number_ = std::max(written_number_, number);
            return number;
        }
        next_.emplace(std::move(job));  // a text still waiting is superseded
    }
    work_.notify_one();
    if (DeferredStores::open_on_this_thread()) {
        deferred_writes.add(*this, number);
    } else {
        wait_written(number);
    }
    return number;
}

bool RecordWriter::start_locked() {
    if (thread_.joinable()) {
        return true;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void RecordWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return next_.has_value() || stopping_; });
        if (!next_) {
            return;  // stopping, with nothing left to write
        }
        Job job = std::move(*next_);
        next_.reset();
        lock.unlock();
        files_.store_config_text(job.path, job.make_text(), suffix_);
        lock.lock();
        written_number_ = job.number;
        auto completed = completed_locked();
        written_.notify_all();
        lock.unlock();
        for (auto& waiter : completed) {
            waiter.done();
        }
        lock.lock();
    }
}

std::vector<RecordWriter::Waiter> RecordWriter::completed_locked() {
    std::vector<Waiter> completed;
    std::vector<Waiter> waiting;
    for (auto& waiter : waiters_) {
        (waiter.number <= written_number_ ? completed : waiting).push_back(std::move(waiter));
    }
    waiters_ = std::move(waiting);
    return completed;
}

void RecordWriter::when_written(std::uint64_t number, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        if (written_number_ < number) {
            waiters_.push_back({number, std::move(done)});
            return;
        }
    }
    done();
}

void RecordWriter::wait_written(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return written_number_ >= number; });
}

void RecordWriter::drain() {
    std::unique_lock lock(mutex_);
    const std::uint64_t last = handed_;
    written_.wait(lock, [&] { return written_number_ >= last; });
}

void PendingWrites::add(RecordWriter& writer, std::uint64_t number) {
    for (auto& write : writes_) {
        if (write.writer == &writer) {
            write.number = std::max(write.number, number);
            return;
        }
    }
    writes_.push_back({&writer, number});
}

void PendingWrites::when_written(std::function<void()> done) const {
    if (writes_.empty()) {
        done();
        return;
    }
    // The last writer to complete its part calls `done`.
    struct Countdown {
        std::atomic<std::size_t> left;
        std::function<void()> done;
    };
    auto countdown = std::make_shared<Countdown>();
    countdown->left = writes_.size();
    countdown->done = std::move(done);
    for (const auto& write : writes_) {
        write.writer->when_written(write.number, [countdown] {
            if (countdown->left.fetch_sub(1) == 1) {
                countdown->done();
            }
        });
    }
}

void PendingWrites::wait() const {
    for (const auto& write : writes_) {
        write.writer->wait_written(write.number);
    }
}

DeferredStores::DeferredStores() {
    ++deferred_depth;
}

DeferredStores::~DeferredStores() {
    --deferred_depth;
}

bool DeferredStores::open_on_this_thread() {
    return deferred_depth > 0;
}

PendingWrites take_deferred_writes() {
    return std::exchange(deferred_writes, PendingWrites{});
}

}  // namespace wmx_common::config
