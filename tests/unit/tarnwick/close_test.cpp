// The `Close` path on a store of its own. The path ends the process, so each case runs it in a
// child process of the test: the exit status, the subsystem calls (which the fake writes to
// standard error as they happen) and whether the main endpoint's socket in the store's folder is
// gone are what the test sees.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/launch.hpp"
#include "handler_test_support.hpp"

namespace {

using handler_test::HandlerTest;

class CloseTest : public HandlerTest {
  protected:
    // The store's socket folder is /tmp/<app>: a folder of this test's own.
    CloseTest() { store().names().set_app_name(socket_folder.path().filename().string()); }

    // Runs the path as a process started with these arguments would.
    void close_as(const std::vector<std::string>& args) {
        std::vector<char*> argv{const_cast<char*>("corvex-service")};
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        tarnwick::common::remember_process_args(static_cast<int>(argv.size()), argv.data());
        const auto record = (temp.path() / "relaunch-record").string();
        ::setenv("CORVEX_TEST_RELAUNCH_RECORD", record.c_str(), 1);
        fakes.privacy_mode.echo = true;
        handle(R"({"t":"Close"})");
    }

    test_support::TempDir socket_folder{"/tmp", "cvx-close"};
};

TEST_F(CloseTest, StartsOtherThanPlainExitAtOnceWithStatus255) {
    struct Case {
        std::string first;
        const char* calls;  // the whole standard error of the child
    };
    const Case cases[] = {
        {"--server", "^call: fix_key_down_timeout_at_exit\ncall: turn_off_privacy_mode 0 1\n$"},
        {"--help", "^call: fix_key_down_timeout_at_exit\n$"},
    };
    const auto endpoint = socket_folder.path() / "ipc";
    test_support::write_file(endpoint, "");
    for (const auto& c : cases) {
        EXPECT_EXIT(close_as({c.first}), ::testing::ExitedWithCode(255), c.calls) << c.first;
        EXPECT_TRUE(std::filesystem::exists(endpoint)) << c.first;
    }
}

// The main endpoint of the store's app goes before the wait and the relaunch.
TEST_F(CloseTest, APlainLaunchRemovesTheMainEndpointAndExitsWithStatus255) {
    const auto command = tarnwick::common::relaunch_command();
    if (!command.empty() && !command.ends_with("relaunch_recorder.sh")) {
        GTEST_SKIP() << "this build relaunches with " << command << ", not the test recorder";
    }
    const auto endpoint = socket_folder.path() / "ipc";
    test_support::write_file(endpoint, "");

    EXPECT_EXIT(close_as({"server"}), ::testing::ExitedWithCode(255),
                "^call: fix_key_down_timeout_at_exit\n$");
    EXPECT_FALSE(std::filesystem::exists(endpoint));
}

}  // namespace
