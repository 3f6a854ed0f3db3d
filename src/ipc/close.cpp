// The `Close` path: the end of the process, with the relaunch of the application after a plain
// launch.
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "common/app_identity.hpp"
#include "common/clock.hpp"
#include "common/launch.hpp"
#include "ipc/handler.hpp"
#include "ipc/server.hpp"
#include "platform/log.hpp"

namespace tarnwick::ipc {

namespace {

constexpr float kBeforeRelaunchSecs = 1.5F;
constexpr float kAfterRelaunchSecs = 0.3F;
// Seen as 255 by the parent.
constexpr int kCloseExitStatus = -1;

void relaunch_application(const std::string& app_name) {
    const auto command = common::relaunch_command();
    if (command.empty()) {
        return;  // this build has no relaunch command
    }
    // A failure to start it is ignored: the service ends either way.
    (void)common::spawn_detached(std::string(command),
                                 {"-n", fmt::format("/Applications/{}.app", app_name)});
}

// The application object that would be asked to terminate exists only in the macOS build.
void terminate_app() {}

// Every store held in memory reaches the disk before the process ends, also those of requests
// still waiting for their reply.
[[noreturn]] void exit_after_writes(wmx_common::config::ConfigStore& store) {
    store.drain_writes();
    std::exit(kCloseExitStatus);
}

}  // namespace

boost::asio::awaitable<void> handle_close(Context& context) {
    LOG_INFO(kLogTarget, "Receive close message");
    context.subsystems.key_release.fix_key_down_timeout_at_exit();
    if (common::is_server()) {
        (void)context.subsystems.privacy_mode.turn_off_privacy_mode(0, 1);
    }
    if (!common::is_plain_launch()) {
        exit_after_writes(context.store);
    }
    // The product's main endpoint; a missing file is no error here.
    (void)::unlink(context.store.files().ipc_path("").c_str());
    co_await common::sleep_secs(kBeforeRelaunchSecs);
    relaunch_application(common::get_app_name(context.store.names()));
    co_await common::sleep_secs(kAfterRelaunchSecs);
    terminate_app();
    exit_after_writes(context.store);
}

}  // namespace tarnwick::ipc
