// Service start-up: process set-up, logging, start lines, the IPC server.
#include "service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/app_identity.hpp"
#include "ipc/start.hpp"
#include "platform/log.hpp"
#include "platform/log_init.hpp"
#include "wmx_common/config/device_config.hpp"

namespace tarnwick {

namespace {

constexpr std::string_view kMacosTarget = "libtarnwick::platform::macos";
constexpr std::string_view kRuntimeTarget = "libtarnwick::background_admin::service_runtime";

std::once_flag& log_init_once() {
    static auto* once = new std::once_flag();  // LOG_INIT_ONCE
    return *once;
}

void reopen_on_dev_null(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return;
    }
    // The lower descriptors are open, so open() returns `fd` itself.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
    }
}

}  // namespace

void prepare_process() {
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        reopen_on_dev_null(fd);
    }
}

void start_logging(std::string_view program) {
    std::call_once(log_init_once(), [program] {
        std::optional<platform::log::LoggerHandle> handle;
        platform::log::init_log(wmx_common::config::Config::log_path(), "service",
                                std::filesystem::path(program).stem().string(), false, handle);
        handle.reset();  // main keeps no handle; the logger stays installed
    });
}

int start_service() {
    // The user name is looked up only when the line is written.
    if (platform::log::enabled(platform::log::Level::info, kMacosTarget)) {
        LOG_INFO(kMacosTarget, "Username: {}", common::get_user_name());
    }
    LOG_INFO(kRuntimeTarget, "Background Admin service runtime is disabled by release gate");
    const auto failure = ipc::start(kServicePostfix);
    if (!failure) {
        return 0;
    }
    LOG_ERROR(kMacosTarget, "Failed to start ipc_service: {}", failure->error.text);
    return failure->live_instance ? 0 : 1;
}

}  // namespace tarnwick
