// Running the IPC server on a runtime of its own: a server that cannot set its endpoint up ends
// the run, and its set-up error comes back to the caller.
#include "ipc/start.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ipc/server.hpp"
#include "ipc_test_support.hpp"
#include "platform/log.hpp"
#include "support/fake_system.hpp"

namespace {

namespace asio = boost::asio;
using tarnwick::ipc::IpcConnection;
using tarnwick::ipc::IpcServer;

TEST(IpcStart, ReturnsTheSetUpError) {
    platform::log::ScopedCapture capture;
    test_support::FakeSystem system;
    ipc_test::FakeProcessTable processes;
    IpcServer server(
        tarnwick::ipc::ServerPlatform{[](std::string_view) { return std::string(); }, system,
                                      processes},
        [](IpcConnection&, tarnwick::ipc::Data) -> asio::awaitable<void> { co_return; });

    const auto failure = tarnwick::ipc::start(server, "_service");

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->error.text, "socket path is empty");
}

}  // namespace
