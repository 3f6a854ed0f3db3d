// What the network probes need of a connection to a rendezvous server, and the pieces they
// share: the probe time-out, the connection seam (a real transport stream, or a fake in tests),
// the reader of the next rendezvous message of interest, and running one task on a runtime of
// its own.
//
// A `ProbeStream` is owned by one task and closed when it is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/result.hpp"
#include "transport/rendezvous_proto/messages.hpp"
#include "transport/tcp.hpp"
#include "transport/transport_stream.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

// The connect time-out of every probe connection and the default read time-out.
inline constexpr std::uint64_t kProbeTimeoutMs = 18'000;

// The longest frame a probe reads from a rendezvous server. Their largest sound message, a
// NatProbeReply with a full server list (64 servers of 255 bytes), stays under 17 kB; a header
// announcing more than this ends the read at once, so a server cannot make the probe buffer up to
// 1 GiB (nor decode a message of that size).
inline constexpr std::size_t kProbeMaxFrameBytes = 256 * 1024;

class ProbeStream {
  public:
    virtual ~ProbeStream() = default;
    virtual boost::asio::awaitable<platform::Status> send_message(
        const transport::rendezvous_proto::RendezvousMessage& message) = 0;
    // The next frame; nullopt for the end of the stream, also when the time-out passes first.
    virtual boost::asio::awaitable<transport::FrameResult> next_frame_timeout(
        std::uint64_t timeout_ms) = 0;
    virtual boost::asio::ip::tcp::endpoint local_addr() const = 0;
};

using ProbeStreamPtr = std::unique_ptr<ProbeStream>;

// Connects to `target` ("host:port"), from `local` when given, within `timeout_ms`.
using ProbeConnect = std::function<boost::asio::awaitable<platform::Result<ProbeStreamPtr>>(
    std::string target, std::optional<boost::asio::ip::tcp::endpoint> local,
    std::uint64_t timeout_ms)>;

// A transport stream as a probe stream.
class TransportProbeStream final : public ProbeStream {
  public:
    explicit TransportProbeStream(transport::TransportStream stream) : stream_(std::move(stream)) {}

    boost::asio::awaitable<platform::Status> send_message(
        const transport::rendezvous_proto::RendezvousMessage& message) override {
        return stream_.send_message(message);
    }
    boost::asio::awaitable<transport::FrameResult> next_frame_timeout(
        std::uint64_t timeout_ms) override {
        return stream_.next_frame_timeout(timeout_ms);
    }
    boost::asio::ip::tcp::endpoint local_addr() const override { return stream_.local_addr(); }

  private:
    transport::TransportStream stream_;
};

// The transport's own TCP connect (`connect_stream`), directly or through the proxy of `store`;
// its reads take frames of at most `kProbeMaxFrameBytes`.
ProbeConnect stream_connect(wmx_common::config::ConfigStore& store);

// The next message of interest on `stream`: at most two reads, each within the time-out
// (`kProbeTimeoutMs` when none is given); a `Case25Message` is passed over once. The end of the
// stream, a read error, a frame that does not parse or a second `Case25Message` give nullopt.
boost::asio::awaitable<std::optional<transport::rendezvous_proto::RendezvousMessage>>
read_next_rendezvous_message(ProbeStream& stream, std::optional<std::uint64_t> timeout_ms);

// Runs `task` on a new single-threaded runtime until it and everything it spawned have ended,
// then drops the runtime. An exception escaping the task propagates.
template <class T>
T run_on_own_runtime(boost::asio::awaitable<T> task) {
    boost::asio::io_context runtime(1);
    std::optional<T> result;
    std::exception_ptr failure;
    boost::asio::co_spawn(
        runtime,
        [&]() -> boost::asio::awaitable<void> { result.emplace(co_await std::move(task)); },
        [&](std::exception_ptr e) { failure = e; });
    runtime.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

void run_on_own_runtime(boost::asio::awaitable<void> task);

}  // namespace tarnwick::probes
