// The NAT probe exchange as the transport tests' peers speak it, written by hand: the request
// frames the transport sends, a test server that checks the request's bytes and writes its
// reply, a run of the transport probe tool against such a server, and the check of what the tool
// prints after the exchange.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace nat_probe_peer {

// Whether the transport probe tool printed its local address and a reply of the source port
// `seen` under serial 7 with the servers rs1 and rs2.
inline testing::AssertionResult probe_tool_printed(const std::string& printed, std::uint16_t seen) {
    std::smatch match;
    if (!std::regex_match(printed, match,
                          std::regex("local 127\\.0\\.0\\.1:([0-9]+)\nreply port=([0-9]+) "
                                     "serial=7 servers=rs1,rs2\n"))) {
        return testing::AssertionFailure() << "unexpected output: " << printed;
    }
    if (match[1].str() == "0") {
        return testing::AssertionFailure() << "local port 0: " << printed;
    }
    if (match[2].str() != std::to_string(seen)) {
        return testing::AssertionFailure() << "reply port is not " << seen << ": " << printed;
    }
    return testing::AssertionSuccess();
}

// One frame as the transport writes it: the shortest header of (length << 2) | (header bytes - 1).
inline std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& payload) {
    const auto n = std::uint32_t(payload.size());
    const std::uint32_t extra = n < 64 ? 0 : n < (1u << 14) ? 1 : n < (1u << 22) ? 2 : 3;
    std::uint32_t value = (n << 2) | extra;
    std::vector<std::uint8_t> out;
    for (std::uint32_t i = 0; i <= extra; ++i, value >>= 8) {
        out.push_back(std::uint8_t(value));
    }
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The frame of a NatProbeRequest of serial 7, as the transport sends it, written out by hand:
// header 14 (5 bytes), RendezvousMessage field 20 (a2 01) of 2 bytes (02), serial 7 (08 07).
inline const std::vector<std::uint8_t> kProbeRequestSerial7 = {0x14, 0xA2, 0x01, 0x02, 0x08, 0x07};
// The same of serial 0, which the request leaves out: field 20 with nothing in it.
inline const std::vector<std::uint8_t> kProbeRequestSerial0 = {0x0C, 0xA2, 0x01, 0x00};

inline void put_varint(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (; value >= 0x80; value >>= 7) {
        out.push_back(std::uint8_t(value | 0x80));
    }
    out.push_back(std::uint8_t(value));
}

// The payload of a RendezvousMessage holding a NatProbeReply (field 21, tag aa 01) of the port
// `seen` (its field 1), with, when `with_servers`, a ServerListUpdate (its field 2) of serial 7
// and the servers rs1 and rs2 (08 07 12 03 "rs1" 12 03 "rs2"), built by hand.
inline std::vector<std::uint8_t> probe_reply(std::uint16_t seen, bool with_servers) {
    std::vector<std::uint8_t> reply = {0x08};
    put_varint(reply, seen);
    if (with_servers) {
        const std::vector<std::uint8_t> update = {0x08, 0x07, 0x12, 0x03, 'r', 's',
                                                  '1',  0x12, 0x03, 'r',  's', '2'};
        reply.push_back(0x12);
        put_varint(reply, std::uint32_t(update.size()));
        reply.insert(reply.end(), update.begin(), update.end());
    }
    std::vector<std::uint8_t> message = {0xAA, 0x01};
    put_varint(message, std::uint32_t(reply.size()));
    message.insert(message.end(), reply.begin(), reply.end());
    return message;
}

// The probe server of the transport's frames: takes one connection, records the source port it
// sees, and answers when the first bytes that come are exactly `request` (a whole frame) with the
// probe_reply frame of that port; anything else gets no answer.
inline boost::asio::awaitable<void> answer_probe(boost::asio::ip::tcp::acceptor& target,
                                                 std::uint16_t& seen,
                                                 const std::vector<std::uint8_t>& request,
                                                 bool with_servers) {
    namespace asio = boost::asio;
    auto [ec, socket] = co_await target.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec) {
        co_return;
    }
    seen = socket.remote_endpoint().port();
    std::vector<std::uint8_t> got(request.size());
    const auto [read_ec, n] =
        co_await asio::async_read(socket, asio::buffer(got), asio::as_tuple(asio::use_awaitable));
    if (read_ec || got != request) {
        co_return;
    }
    const auto bytes = framed(probe_reply(seen, with_servers));
    co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    // Wait for the client to close, so the reply is never cut by a reset.
    char rest[64];
    co_await socket.async_read_some(asio::buffer(rest), asio::as_tuple(asio::use_awaitable));
}

// What a run of the transport probe tool left: its exit status (-1 when it did not exit), what it
// printed, and the HOME it had.
struct ToolRun {
    int status = -1;
    std::string printed;
    std::filesystem::path home;
};

// Runs the transport probe tool with `args`, its HOME and output in `folder`, while `io` runs the
// test's server on a thread of its own; `server` is closed afterwards, so that the server stops
// whether or not the tool reached it.
inline ToolRun run_probe_tool(boost::asio::io_context& io, boost::asio::ip::tcp::acceptor& server,
                              const std::filesystem::path& folder, std::vector<std::string> args) {
    std::thread serving([&] { io.run(); });
    ToolRun run;
    run.home = folder / "tool_home";
    std::filesystem::create_directories(run.home);
    const auto out = folder / "tool.out";
    args.insert(args.begin(), CORVEX_TRANSPORT_PROBE);
    run.status = peer_process::run_program(std::move(args), {run.home, out});
    boost::asio::post(io, [&] { server.close(); });
    serving.join();
    run.printed = test_support::read_file(out);
    return run;
}

}  // namespace nat_probe_peer
