// Requests that store, with the record writes held back or failing: the reply to a store comes
// only once its text is on disk while other requests are answered meanwhile, a store without a
// reply still ends its request only after its write, a failed write leaves the reply as it is,
// and a `Close` while a write is under way ends the process only after it.
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/launch.hpp"
#include "handler_test_support.hpp"

namespace {

using handler_test::HandlerTest;
using wmx_common::config::Config2;

class StoreRepliesTest : public HandlerTest {
  protected:
    StoreRepliesTest() {
        // Loaded before any write is held.
        store().settings_record().get();
        store().local_record().read([](const auto&) {});
    }

    bool until_a_write_is_held() {
        return run_until([this] { return fs.held_writes() > 0; });
    }
    Config2 settings_file() {
        auto read = store().files().read_config_file<Config2>(store().files().file_path("2"));
        return read.ok() ? read.value() : Config2{};
    }
};

TEST_F(StoreRepliesTest, AStoreIsAnsweredOnceOnDiskAndOtherRequestsAreAnsweredMeanwhile) {
    fs.hold_writes();
    const auto stored = start(R"({"t":"Options","c":{"stop-service":"Y"}})");
    ASSERT_TRUE(until_a_write_is_held());
    EXPECT_FALSE(*stored);
    EXPECT_TRUE(replies_now().empty());

    // A read while the write is held: answered at once, and it sees the store.
    const auto read = start(R"({"t":"Options","c":null})");
    ASSERT_TRUE(run_until([&] { return *read; }));
    const auto read_replies = replies_now();
    ASSERT_EQ(read_replies.size(), 1U);
    EXPECT_THAT(read_replies[0], testing::HasSubstr(R"("stop-service":"Y")"));
    EXPECT_FALSE(*stored);
    EXPECT_EQ(logged("server restart"), 0U);  // the reactions follow the reply

    fs.release_writes();
    ASSERT_TRUE(run_until([&] { return *stored; }));
    EXPECT_THAT(replies_now(), testing::ElementsAre(R"({"t":"Options","c":null})"));
    EXPECT_EQ(settings_file().options.at("stop-service"), "Y");
    EXPECT_EQ(logged("server restart"), 1U);
}

// A request without a reply ends only after its write, so the client's next request is read
// after it.
TEST_F(StoreRepliesTest, AStoreWithoutReplyEndsItsRequestAfterItsWrite) {
    fs.hold_writes();
    const auto stored = start(
        R"({"t":"Socks","c":{"proxy":"127.0.0.1:1080","username":"user","password":"pass"}})");
    ASSERT_TRUE(until_a_write_is_held());
    EXPECT_FALSE(*stored);
    fs.release_writes();
    ASSERT_TRUE(run_until([&] { return *stored; }));
    EXPECT_TRUE(replies_now().empty());
    ASSERT_TRUE(settings_file().socks.has_value());
    EXPECT_EQ(settings_file().socks->proxy, "127.0.0.1:1080");
}

// The reply to a store whose write fails is the reply it gets when the write succeeds; the
// failure is logged and the change stays in memory.
TEST_F(StoreRepliesTest, AFailedWriteLeavesTheReplyAsItIs) {
    struct Case {
        const char* name;
        std::string request;
        std::string log;
        std::function<bool(wmx_common::config::ConfigStore&)> changed;  // in memory
    };
    const std::vector<Case> cases = {
        {"options", R"({"t":"Options","c":{"k":"changed"}})",
         "Failed to store 2 config: Failed to write configuration file",
         [](auto& s) { return s.options().get_option("k") == "changed"; }},
        {"local option cleared", R"({"t":"WaylandScreencastRestoreToken","c":["token","clear"]})",
         "Failed to store _local config: Failed to write configuration file",
         [](auto& s) { return s.options().get_local_option("token").empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().options().set_local_option("token", "t");
        store().options().set_options({{"k", "first"}});
        const auto good = reply(c.request);
        store().options().set_local_option("token", "t");
        store().options().set_options({{"k", "first"}});
        fs.fsync_errno = EIO;
        const auto failed = reply(c.request);
        fs.fsync_errno = 0;
        ASSERT_TRUE(good.has_value());
        EXPECT_EQ(failed, good);
        EXPECT_EQ(logged(c.log), 1U);
        EXPECT_TRUE(c.changed(store()));
    }
}

class CloseWhileWritingTest : public StoreRepliesTest {
  protected:
    test_support::TempDir socket_folder{"/tmp", "cvx-close"};
};

// The process ends only after the write under way and the one waiting behind it, although
// neither store has been answered yet.
TEST_F(CloseWhileWritingTest, CloseWritesWhatIsStoredBeforeTheProcessEnds) {
    store().names().set_app_name(socket_folder.path().filename().string());
    std::vector<char*> argv{const_cast<char*>("corvex-service"), const_cast<char*>("--server")};
    tarnwick::common::remember_process_args(static_cast<int>(argv.size()), argv.data());
    const auto run = [this] {
        fs.hold_writes();
        start(R"({"t":"Options","c":{"k":"first"}})");
        if (!until_a_write_is_held()) {
            std::_Exit(3);
        }
        start(R"({"t":"Options","c":{"k":"second"}})");
        // The writes go on a little after the Close has begun.
        std::thread release([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fs.release_writes();
        });
        release.detach();
        start(R"({"t":"Close"})");
        run_until([] { return false; });
        std::_Exit(4);  // the Close did not end the process
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(255), "");
    EXPECT_EQ(settings_file().options.at("k"), "second");
}

}  // namespace
