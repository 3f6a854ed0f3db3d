// The writer of one record file: a store hands it the means of making the record's new text (a
// copy of the record, and what turns it into text), and a thread of the writer's own makes the
// text and replaces the file with it (`RecordFiles::store_config_text`), so that a store need
// not wait for the disk.
//
// Writes of one record never overlap and never reorder: the thread takes the texts in the order
// they were handed over. A text handed over while an earlier one is being written waits, and a
// newer text replaces it while it waits, so one write then serves every store up to it. Store
// number n is complete once a write of text n or of a later text has ended, whether that write
// succeeded or failed (a failure is logged once, as a direct store logs it; the record in memory
// keeps the change either way, as it always did).
//
// Whether a store waits for its write depends on the calling thread. Inside a `DeferredStores`
// scope the store returns at once and its write is noted for the thread's next
// `take_deferred_writes`; elsewhere it returns once its write is complete, as a store always did.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.hpp"
#include "wmx_common/config/record_files.hpp"

namespace wmx_common::config {

class RecordWriter {
  public:
    // Writes the file of the suffix (`RecordFiles::file_path`); the suffix also names the
    // record in the failure's log line.
    RecordWriter(RecordFiles& files, std::string suffix);
    // Writes the text still waiting, then ends the thread.
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // What makes the text to write (or the error of making it). It owns what it reads: it runs
    // later, on the writer's thread, and not at all when a newer text supersedes it.
    using MakeText = std::function<platform::Result<std::string>()>;

    // Hands the record's text over and returns its number. Called under the record's write
    // lock, so that the numbers follow the changes. Waits for the write unless a
    // `DeferredStores` scope is open on this thread.
    std::uint64_t store(MakeText make_text);
    // Calls `done` once store `number` is complete: at once when it is, else on the writer's
    // thread right after the write that completes it.
    void when_written(std::uint64_t number, std::function<void()> done);
    // Blocks until store `number` is complete.
    void wait_written(std::uint64_t number);
    // Blocks until every store handed over so far is complete.
    void drain();

  private:
    struct Job {
        std::uint64_t number = 0;
        std::filesystem::path path;
        MakeText make_text;
    };
    struct Waiter {
        std::uint64_t number;
        std::function<void()> done;
    };

    // Starts the thread on the first store; false when no thread can be made.
    bool start_locked();
    void run();
    // The waiters that the writes so far have completed, taken out of the list.
    std::vector<Waiter> completed_locked();

    RecordFiles& files_;
    const std::string suffix_;

    std::mutex mutex_;
    std::condition_variable work_;     // a job waits, or the writer is stopping
    std::condition_variable written_;  // `written_` moved on
    std::optional<Job> next_;          // the newest text not yet taken by the thread
    std::uint64_t handed_ = 0;         // the number of the newest store
    std::uint64_t written_number_ = 0;
    std::vector<Waiter> waiters_;
    bool stopping_ = false;
    std::thread thread_;
};

// Writes handed over and not waited for: what `take_deferred_writes` returns.
class PendingWrites {
  public:
    bool empty() const { return writes_.empty(); }
    // Calls `done` once every write is complete, at once when there is none; otherwise on the
    // writer's thread whose write completes the last of them.
    void when_written(std::function<void()> done) const;
    // Blocks until every write is complete.
    void wait() const;
    void add(RecordWriter& writer, std::uint64_t number);

  private:
    struct Write {
        RecordWriter* writer;
        std::uint64_t number;
    };
    std::vector<Write> writes_;
};

// While one is open on a thread, the stores made on that thread do not wait for their writes.
// The scopes may nest and interleave (several coroutines on one thread each hold one); stores
// wait again once the last has closed.
class DeferredStores {
  public:
    DeferredStores();
    ~DeferredStores();
    DeferredStores(const DeferredStores&) = delete;
    DeferredStores& operator=(const DeferredStores&) = delete;

    static bool open_on_this_thread();
};

// The writes that stores on this thread handed over without waiting since the last call. The
// caller answers for them: it waits for them before it tells anyone the stores are done.
PendingWrites take_deferred_writes();

}  // namespace wmx_common::config
