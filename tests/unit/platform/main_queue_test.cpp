// The serial main queue: order of ready and delayed blocks, `sync` from another thread, and the
// fatal misuses (`sync` on the main thread, `run_ready` off it).
#include "platform/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.hpp"

namespace {

using namespace std::chrono_literals;

struct QueueFixture : ::testing::Test {
    std::thread::id main = std::this_thread::get_id();
    test_support::ManualClock clock;
    platform::SerialMainQueue queue{clock, [this] { return std::this_thread::get_id() == main; }};
    std::vector<std::string> ran;

    platform::MainQueue::Block note(std::string name) {
        return [this, name] { ran.push_back(name); };
    }
};

TEST_F(QueueFixture, RunsReadyBlocksInTheOrderQueued) {
    queue.async(note("a"));
    queue.async(note("b"));
    queue.after(0ms, note("c"));
    queue.async(note("d"));
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(queue.run_ready(), 4U);
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(queue.pending(), 0U);
    EXPECT_EQ(queue.run_ready(), 0U);
}

TEST_F(QueueFixture, RunsDelayedBlocksByDueTimeOnceDue) {
    queue.after(300ms, note("300"));
    queue.after(100ms, note("100"));
    queue.after(200ms, note("200a"));
    queue.after(200ms, note("200b"));
    queue.async(note("now"));
    EXPECT_EQ(queue.run_ready(), 1U);
    EXPECT_EQ(queue.next_due(), clock.now() + 100ms);

    clock.advance(99ms);
    EXPECT_EQ(queue.run_ready(), 0U);
    clock.advance(101ms);  // 200 ms in: 100, 200a and 200b are due
    queue.async(note("late"));
    EXPECT_EQ(queue.run_ready(), 4U);
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "100", "200a", "200b", "late"}));
    clock.advance(100ms);
    EXPECT_EQ(queue.run_ready(), 1U);
    EXPECT_EQ(ran.back(), "300");
    EXPECT_FALSE(queue.next_due());
}

TEST_F(QueueFixture, BlocksQueuedByARunningBlockRunOnceDue) {
    queue.async([&] {
        ran.push_back("first");
        queue.async(note("queued now"));
        queue.after(200ms, note("queued later"));
    });
    EXPECT_EQ(queue.run_ready(), 2U);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "queued now"}));
    EXPECT_EQ(queue.pending(), 1U);
}

TEST_F(QueueFixture, SyncFromAnotherThreadReturnsAfterTheMainThreadRanIt) {
    std::atomic<bool> returned = false;
    bool ran_block = false;
    std::thread caller([&] {
        queue.sync([&] { ran_block = true; });
        returned = true;
    });
    // The caller waits until the main thread services the queue; nothing else runs it.
    while (queue.pending() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(queue.run_ready(), 1U);
    caller.join();
    EXPECT_TRUE(ran_block);
    EXPECT_TRUE(returned.load());
}

TEST_F(QueueFixture, IsMainThreadFollowsTheInjectedTest) {
    EXPECT_TRUE(queue.is_main_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = queue.is_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

using QueueDeathTest = QueueFixture;

TEST_F(QueueDeathTest, SyncOnTheMainThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(queue.sync([] {}), ::testing::KilledBySignal(SIGABRT),
                "^fatal: MainQueue::sync on the main thread would wait for itself\n$");
}

TEST_F(QueueDeathTest, RunReadyOffTheMainThreadIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::thread([&] { queue.run_ready(); }).join(), ::testing::KilledBySignal(SIGABRT),
                "^fatal: SerialMainQueue::run_ready off the main thread\n$");
}

TEST(ProcessMainThread, IsTheThreadThatStartedTheProcess) {
    // gtest runs its tests on the process's first thread.
    EXPECT_TRUE(platform::is_process_main_thread());
    bool elsewhere = true;
    std::thread([&] { elsewhere = platform::is_process_main_thread(); }).join();
    EXPECT_FALSE(elsewhere);
}

}  // namespace
