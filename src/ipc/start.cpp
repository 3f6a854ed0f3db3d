// The runtime of the IPC server.
#include "ipc/start.hpp"

#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/task_failure.hpp"
#include "platform/fatal.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;

std::unique_ptr<asio::io_context> build_runtime() {
    try {
        // One thread drives it: the caller's.
        return std::make_unique<asio::io_context>(1);
    } catch (const std::exception& e) {
        platform::fatal(fmt::format("Failed building the Runtime: {}", e.what()));
    }
}

}  // namespace

std::optional<SetupError> start(IpcServer& server, std::string_view postfix) {
    auto runtime = build_runtime();
    std::optional<SetupError> outcome;
    asio::co_spawn(*runtime, server.serve(std::string(postfix)),
                   [&](std::exception_ptr failure, SetupError error) {
                       common::fatal_if_failed(failure, "IPC server failed");
                       outcome = std::move(error);
                       runtime->stop();
                   });
    runtime->run();
    // The runtime goes here, and with it every task it still holds.
    runtime.reset();
    return outcome;
}

std::optional<SetupError> start(std::string_view postfix) {
    return start(IpcServer::global(), postfix);
}

}  // namespace tarnwick::ipc
