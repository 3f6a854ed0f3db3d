// The proxy and WebSocket query of the main IPC endpoint.
#include "probes/socks_ws_query.hpp"

#include "wmx_common/config/config_store.hpp"

namespace tarnwick::probes {
namespace {

namespace asio = boost::asio;

// The answer's payload when the endpoint is trusted and answered `SocksWs` with one.
asio::awaitable<std::optional<SocksWs>> ask(const SocksWsQuerySeams& seams) {
    auto connection = co_await seams.connect(kSocksWsTimeoutMs);
    if (!connection) {
        co_return std::nullopt;
    }
    const auto peer = seams.peer_uid(connection->socket());
    if (!peer || !ipc::peer_allowed(*peer, seams.own_uid)) {
        co_return std::nullopt;
    }
    if (auto sent = co_await connection->send(ipc::Data{ipc::data::SocksWs{}}); !sent) {
        co_return std::nullopt;
    }
    auto answer = co_await seams.next(*connection, kSocksWsTimeoutMs);
    if (!answer) {
        co_return std::nullopt;
    }
    auto* message = std::get_if<ipc::Data>(&*answer);
    auto* socks_ws = message ? std::get_if<ipc::data::SocksWs>(message) : nullptr;
    if (!socks_ws || !socks_ws->value) {
        co_return std::nullopt;
    }
    co_return std::move(*socks_ws->value);
}

}  // namespace

SocksWsQuerySeams main_endpoint_seams(uid_t own_uid) {
    SocksWsQuerySeams seams;
    seams.connect = [](std::uint64_t ms) { return ipc::connect(ms, ""); };
    seams.next = [](ipc::IpcConnection& connection, std::uint64_t ms) {
        return connection.next_timeout(ms);
    };
    seams.peer_uid = [](ipc::Socket& socket) { return ipc::peer_uid(socket); };
    seams.own_uid = own_uid;
    return seams;
}

asio::awaitable<SocksWs> get_socks_ws_async(wmx_common::config::ConfigStore& store,
                                            const SocksWsQuerySeams& seams) {
    auto answer = co_await ask(seams);
    if (!answer) {
        co_return SocksWs{store.proxy().get_socks(), store.options().get_option("allow-websocket")};
    }
    store.proxy().set_socks(answer->first);
    store.options().set_option("allow-websocket", answer->second);
    co_return std::move(*answer);
}

}  // namespace tarnwick::probes
