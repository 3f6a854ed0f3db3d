// The `Close` path on a store of its own. The path ends the process, so each case runs it in a
// child process of the test: the exit status, the subsystem calls (which the fake writes to
// standard error as they happen) and whether the main endpoint's socket in the store's folder is
// gone are what the test sees.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/launch.hpp"
#include "handler_test_support.hpp"
#include "key_release/key_release.hpp"
#include "native_privacy_mode/native_privacy_mode.hpp"
#include "platform/stand_in/world.hpp"
#include "privacy_mode/controller.hpp"
#include "support/io_run.hpp"
#include "tavro/tavro.hpp"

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

constexpr platform::DisplayId kDisplay = 5;

// A table the user set on the display, unlike its profile.
platform::stand_in::GammaTable users_table() {
    return {{0.1F, 0.5F, 0.9F}, {0.2F, 0.5F, 0.8F}, {0.3F, 0.5F, 0.7F}};
}

// Writes what the process-wide stand-in saw posted and the state native privacy mode left, as
// the process ends.
void print_posted_events() {
    const auto& world = platform::stand_in::process_world();
    for (const auto& posted : world.journal()) {
        std::fprintf(stderr, "posted %s %u mark %lld\n", posted.down ? "down" : "up",
                     static_cast<unsigned>(posted.key_code),
                     static_cast<long long>(posted.user_data));
    }
    std::fprintf(stderr, "keys left down: %zu\n", world.keys_down().size());
    std::fprintf(stderr, "privacy mode active: %d, taps and sources: %zu, callbacks: %zu\n",
                 native_privacy_mode::process_instance().active() ? 1 : 0, world.live_objects(),
                 world.reconfiguration_callbacks());
    std::fprintf(stderr, "display shows the user's table: %d\n",
                 world.table(kDisplay) == users_table() ? 1 : 0);
}

// Privacy mode on for connection 7 through the service's controller, over a display of the
// process-wide stand-in.
void switch_privacy_mode_on() {
    platform::stand_in::DisplaySpec display;
    display.id = kDisplay;
    display.uuid = "CLOSE-5";
    display.capacity = 3;
    display.current = users_table();
    platform::stand_in::process_world().add(display);
    bool on = false;
    tarnwick::privacy_mode::PrivacyModeController::global().with_privacy_mode(
        [&](tarnwick::privacy_mode::PrivacyMode* mode) {
            on = mode != nullptr && mode->turn_on(7).value_or(false);
        });
    const bool dark = platform::stand_in::process_world().table(kDisplay)->all_zero();
    std::fprintf(stderr, "privacy mode on: %d, display dark: %d\n",
                 on && native_privacy_mode::process_instance().active() ? 1 : 0, dark ? 1 : 0);
}

// Presses through the service's own key synthesis, records the keys, and closes on the
// service's own store and subsystems.
void press_keys_and_close(const std::string& home) {
    ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>("corvex-service"), const_cast<char*>("--server")};
    tarnwick::common::remember_process_args(static_cast<int>(argv.size()), argv.data());
    {
        auto& guarded = tavro::process_tavro();
        std::lock_guard lock(guarded.mutex);
        auto& events = guarded.state.input_events();
        for (const auto& key :
             {tavro::InputKey{tavro::NamedKey::Alt}, tavro::InputKey{tavro::LayoutKey{U'a'}}}) {
            const auto code = guarded.state.key_to_keycode(key);
            auto* event = events.create_keyboard_event(guarded.state.event_source(), code, true);
            tavro::post_key_event(events, 0, false, event, code);
        }
    }
    using tarnwick::key_release::PressedKey;
    auto& keys = tarnwick::key_release::KeyRelease::global();
    keys.set_key_down(PressedKey::code(1), true);
    keys.set_key_down(PressedKey::code(10096), true);
    keys.set_key_down(PressedKey::raw({4, 7}), true);
    std::atexit(print_posted_events);
    switch_privacy_mode_on();

    boost::asio::io_context ctx;
    tarnwick::ipc::Socket ours(ctx);
    tarnwick::ipc::Socket peer(ctx);
    boost::asio::local::connect_pair(ours, peer);
    tarnwick::ipc::IpcConnection connection(std::move(ours));
    auto close = tarnwick::ipc::read_data_json(R"({"t":"Close"})");
    test_support::run_until_done(
        ctx, tarnwick::ipc::handle_request(connection, std::move(close).value()));
}

// A service started with "--server" whose privacy mode a connection holds: the Close releases
// the keys and switches privacy mode off, and the display shows its own table again.
TEST(CloseReleasesKeys, EveryHeldKeyComesUpBeforeTheProcessEnds) {
    test_support::TempDir home{"/tmp", "cvx-close-home"};
    EXPECT_EXIT(press_keys_and_close(home.path().string()), ::testing::ExitedWithCode(255),
                "privacy mode on: 1, display dark: 1\n"
                "posted down 58 mark 100\nposted down 0 mark 100\n"
                "posted up (58|0) mark 100\nposted up (0|58) mark 100\n"
                "keys left down: 0\n"
                "privacy mode active: 0, taps and sources: 0, callbacks: 0\n"
                "display shows the user's table: 1\n$");
}

}  // namespace
