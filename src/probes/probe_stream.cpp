// The shared pieces of the network probes: the real connect and the message reader.
#include "probes/probe_stream.hpp"

#include "common/transport_settings.hpp"
#include "transport/connect.hpp"

namespace tarnwick::probes {
namespace {

namespace asio = boost::asio;
using transport::rendezvous_proto::Case25Message;
using transport::rendezvous_proto::RendezvousMessage;

asio::awaitable<platform::Result<ProbeStreamPtr>> connect_transport(
    std::string target, std::optional<asio::ip::tcp::endpoint> local, std::uint64_t timeout_ms,
    common::StoreTransportSettings settings) {
    auto stream =
        co_await transport::connect_stream(std::move(target), local, timeout_ms, settings);
    if (!stream) {
        co_return stream.take_error();
    }
    if (auto* tcp = stream->tcp()) {
        tcp->set_max_packet_length(kProbeMaxFrameBytes);
    }
    co_return ProbeStreamPtr(std::make_unique<TransportProbeStream>(std::move(stream).value()));
}

}  // namespace

ProbeConnect stream_connect(wmx_common::config::ConfigStore& store) {
    return [&store](std::string target, std::optional<asio::ip::tcp::endpoint> local,
                    std::uint64_t timeout_ms) {
        return connect_transport(std::move(target), local, timeout_ms,
                                 common::StoreTransportSettings(store));
    };
}

asio::awaitable<std::optional<RendezvousMessage>> read_next_rendezvous_message(
    ProbeStream& stream, std::optional<std::uint64_t> timeout_ms) {
    const std::uint64_t timeout = timeout_ms.value_or(kProbeTimeoutMs);
    for (int read = 0; read < 2; ++read) {
        auto frame = co_await stream.next_frame_timeout(timeout);
        if (!frame || !frame->has_value()) {
            co_return std::nullopt;
        }
        auto message = RendezvousMessage::parse(**frame);
        if (!message) {
            co_return std::nullopt;
        }
        if (!message->holds<Case25Message>()) {
            co_return std::move(message).value();
        }
    }
    co_return std::nullopt;
}

void run_on_own_runtime(asio::awaitable<void> task) {
    asio::io_context runtime(1);
    std::exception_ptr failure;
    asio::co_spawn(runtime, std::move(task), [&](std::exception_ptr e) { failure = e; });
    runtime.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace tarnwick::probes
