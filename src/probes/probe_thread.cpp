// The start of a probe's thread.
#include "probes/probe_thread.hpp"

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/log_target.hpp"
#include "platform/log.hpp"

namespace tarnwick::probes {

void launch_detached_thread(std::function<void()> body) {
    std::thread(std::move(body)).detach();
}

bool start_probe_thread(std::string_view name, std::function<void()> body,
                        const ThreadLauncher& launch) {
    try {
        launch([thread_name = std::string(name), body = std::move(body)] {
            try {
                body();
            } catch (const std::exception& e) {
                LOG_ERROR(common::kCommonLogTarget, "The {} thread failed: {}", thread_name,
                          e.what());
            }
        });
        return true;
    } catch (const std::system_error& e) {
        LOG_WARN(common::kCommonLogTarget, "Failed to start the {} thread: {}", name, e.what());
        return false;
    }
}

}  // namespace tarnwick::probes
