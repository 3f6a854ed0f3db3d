// The record writer behind the settings and local records: stores that do not wait for the disk
// inside a `DeferredStores` scope, one write for every store that arrived while an earlier write
// was under way, writes in the order of the changes, waiters answered also when a write fails,
// and option reads that stay whole while other threads store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "settings_test_support.hpp"
#include "wmx_common/config/record_writer.hpp"

namespace {

using platform::log::ScopedCapture;
using wmx_common::config::DeferredStores;
using wmx_common::config::take_deferred_writes;

class RecordWriterTest : public test_support::SettingsTest {
  protected:
    // Waits until the writer's thread is inside a held write; the bound only keeps a broken
    // test from hanging.
    void until_a_write_is_held() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (fs.held_writes() == 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), end) << "no write started";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The stored value of "k" in a text that was renamed into place.
    static std::string k_in(const std::string& text) {
        const auto at = text.find("\nk = '");
        return at == std::string::npos ? "-"
                                       : text.substr(at + 6, text.find('\'', at + 6) - at - 6);
    }
    std::vector<std::string> k_values_written() {
        std::vector<std::string> values;
        for (const auto& text : fs.renamed_texts()) {
            values.push_back(k_in(text));
        }
        return values;
    }
};

TEST_F(RecordWriterTest, StoresWhileAWriteIsUnderWayShareOneWriteOfTheNewestText) {
    settings().get();  // loaded before the writes are held
    fs.hold_writes();
    const DeferredStores deferred;
    options().set_option("k", "1");
    const auto first = take_deferred_writes();
    until_a_write_is_held();
    for (const char* value : {"2", "3", "4"}) {
        options().set_option("k", value);
    }
    const auto rest = take_deferred_writes();
    // Reads see every store at once, before its write.
    EXPECT_EQ(options().get_option("k"), "4");

    std::atomic<int> first_saw{-1};
    std::atomic<int> rest_saw{-1};
    first.when_written([&] { first_saw = static_cast<int>(fs.renamed_texts().size()); });
    rest.when_written([&] { rest_saw = static_cast<int>(fs.renamed_texts().size()); });
    EXPECT_EQ(first_saw, -1);
    EXPECT_EQ(rest_saw, -1);
    fs.release_writes();
    // The callbacks run on the writer's thread right after the writes.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((first_saw == -1 || rest_saw == -1) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    EXPECT_THAT(k_values_written(), testing::ElementsAre("1", "4"));
    EXPECT_EQ(first_saw, 1);  // answered by the first write
    EXPECT_EQ(rest_saw, 2);   // answered by the write that holds all three
    EXPECT_EQ(file_record().options.at("k"), "4");
}

TEST_F(RecordWriterTest, AWaitingStoreFromAnotherThreadIsWrittenAfterTheWriteUnderWay) {
    settings().get();
    fs.hold_writes();
    {
        const DeferredStores deferred;
        options().set_option("k", "ipc");
    }
    const auto deferred_write = take_deferred_writes();
    until_a_write_is_held();
    std::atomic<bool> returned{false};
    std::thread other([&] {
        options().set_option("k", "probe");  // no scope here: returns once written
        returned = true;
    });
    EXPECT_FALSE(returned);
    fs.release_writes();
    other.join();
    EXPECT_THAT(k_values_written(), testing::ElementsAre("ipc", "probe"));
    EXPECT_EQ(file_record().options.at("k"), "probe");
    deferred_write.wait();
}

TEST_F(RecordWriterTest, WithoutAScopeAStoreReturnsOnceItsTextIsOnDisk) {
    options().set_option("k", "v");
    EXPECT_EQ(file_record().options.at("k"), "v");
    EXPECT_TRUE(take_deferred_writes().empty());
}

// A failed write completes its stores as a successful one does; each write that fails logs the
// line a direct store logs, and the record in memory keeps the change.
TEST_F(RecordWriterTest, AFailedWriteAnswersEveryStoreItHolds) {
    settings().get();
    fs.hold_writes();
    fs.fsync_errno = EIO;
    ScopedCapture capture;
    {
        const DeferredStores deferred;
        options().set_option("k", "1");
        until_a_write_is_held();
        options().set_option("k", "2");
        options().set_option("k", "3");
    }
    const auto writes = take_deferred_writes();
    std::atomic<bool> answered{false};
    writes.when_written([&] { answered = true; });
    fs.release_writes();
    writes.wait();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answered && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(answered);
    EXPECT_THAT(
        capture->messages(),
        testing::ElementsAre("Failed to store 2 config: Failed to write configuration file",
                             "Failed to store 2 config: Failed to write configuration file"));
    EXPECT_EQ(options().get_option("k"), "3");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));

    // The next store writes the whole record again, with every change so far.
    fs.fsync_errno = 0;
    options().set_option("other", "x");
    EXPECT_EQ(file_record().options.at("k"), "3");
    EXPECT_EQ(file_record().options.at("other"), "x");
}

TEST_F(RecordWriterTest, AStoreLeftWaitingIsWrittenBeforeTheStoreGoes) {
    settings().get();
    fs.hold_writes();
    {
        const DeferredStores deferred;
        options().set_option("k", "1");
        until_a_write_is_held();
        options().set_option("k", "2");
        (void)take_deferred_writes();  // nobody waits for them
    }
    fs.release_writes();
    const auto path = settings_file();
    restart();
    EXPECT_THAT(k_values_written(), testing::ElementsAre("1", "2"));
    auto read = store().files().read_config_file<wmx_common::config::Config2>(path);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().options.at("k"), "2");
}

TEST_F(RecordWriterTest, LocalOptionsGoThroughTheirOwnWriter) {
    store().local_record().read([](const auto&) {});
    fs.hold_writes();
    {
        const DeferredStores deferred;
        options().set_local_option("k", "1");
        until_a_write_is_held();
        options().set_local_option("k", "2");
    }
    const auto writes = take_deferred_writes();
    EXPECT_EQ(options().get_local_option("k"), "2");
    fs.release_writes();
    writes.wait();
    EXPECT_THAT(k_values_written(), testing::ElementsAre("1", "2"));
}

// Readers on other threads take no lock while one thread stores: every value they read is one
// that was stored, never older than one they read before, and a view holds one state whole.
TEST_F(RecordWriterTest, ReadersStayWholeWhileAnotherThreadStores) {
    constexpr int kStores = 3000;
    options().set_options({{"n", "0"}, {"m", "0"}});
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            int last = 0;
            while (!done) {
                const int n = std::stoi(options().get_option("n"));
                const bool view_whole = options().read_settings(
                    [](const auto& view) { return view.get_option("n") == view.get_option("m"); });
                wrong += n < last || n > kStores || !view_whole ? 1 : 0;
                last = n;
            }
        });
    }
    {
        const DeferredStores deferred;  // the writes coalesce: no waiting for each
        for (int n = 1; n <= kStores; ++n) {
            wmx_common::config::StringMap both{{"n", std::to_string(n)}, {"m", std::to_string(n)}};
            options().set_options(std::move(both));
        }
    }
    take_deferred_writes().wait();
    done = true;
    for (auto& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(file_record().options.at("n"), std::to_string(kStores));
}

}  // namespace
