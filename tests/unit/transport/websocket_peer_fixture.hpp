// The fixture of the WebSocket connect's real-peer tests: each test in a private network
// namespace of its own (fixed ports never meet another run's), an in-process listener that
// records the opening request and answers by a chosen rule (or never speaks), a
// python3-websockets echo server started from Debian's /usr/bin/python3, and the test's other
// peers, each stopped by its pid.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/log.hpp"
#include "support/io_run.hpp"
#include "support/peer_test.hpp"
#include "support/temp_dir.hpp"
#include "support/transport_settings.hpp"
#include "transport/websocket_connect.hpp"
#include "ws_handshake_peer.hpp"

namespace ws_peer {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::uint16_t kPort = 21118;

// Takes connections on the fixed port; answers each request by `answer`, or, without one,
// reads and never speaks.
class Recorder {
  public:
    Recorder(asio::io_context& io, std::optional<ws_peer::Answer> answer,
             std::uint16_t port = kPort)
        : acceptor_(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)),
          answer_(std::move(answer)) {
        asio::co_spawn(io, serve(), asio::detached);
    }

    int connections = 0;
    std::string received;
    tcp::endpoint client;

  private:
    asio::awaitable<void> serve() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            ++connections;
            client = socket.remote_endpoint();
            sockets_.push_back(std::move(socket));
            if (answer_) {
                co_await ws_peer::answer_one(sockets_.back(), *answer_, received);
            }
        }
    }

    tcp::acceptor acceptor_;
    std::optional<ws_peer::Answer> answer_;
    std::vector<tcp::socket> sockets_;
};

using test_support::run_until_done;

class WebSocketPeersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        peer_test::enter_private_namespace_or_skip("the WebSocket peer tests");
    }

    // The connect's outcome: "ok" with the transport kept in `transport`, or the error text.
    std::string connect(asio::io_context& context, std::string url, std::uint64_t timeout_ms,
                        transport::AttemptServices services = {}) {
        return run_until_done(context, [&]() -> asio::awaitable<std::string> {
            auto result = co_await transport::connect_websocket(url, timeout_ms, settings,
                                                                std::move(services));
            if (!result) {
                co_return result.error().text;
            }
            transport.emplace(std::move(result).value());
            co_return "ok";
        }());
    }

    void start_echo_server() {
        const auto script = temp.path() / "echo.py";
        std::ofstream(script) << "import asyncio, sys, websockets\n"
                                 "async def echo(ws, path=None):\n"
                                 "    async for message in ws:\n"
                                 "        await ws.send(message)\n"
                                 "async def main():\n"
                                 "    async with websockets.serve(echo, '127.0.0.1', "
                              << kPort
                              << "):\n"
                                 "        await asyncio.Future()\n"
                                 "asyncio.run(main())\n";
        peers.start({"/usr/bin/python3", script.string()}, "echo.log", {kPort});
    }

    test_support::TempDir temp;
    test_support::TestTransportSettings settings;
    // Beast's streams belong to a service of their io_context: the context outlives the transport.
    asio::io_context io;
    std::optional<transport::WsTransport> transport;
    platform::log::ScopedCapture capture{platform::log::Level::warn};
    peer_test::Peers peers{temp.path()};
};

}  // namespace ws_peer
