// The query of the product's main IPC endpoint for its proxy record and its "allow-websocket"
// value, made before a NAT-type test.
//
// The query connects to the endpoint socket without a suffix ("ipc" in the app's IPC folder),
// sends `SocksWs` without payload and waits for one answer, each step within 1,000 ms. Only a
// `SocksWs` answer with a payload from an endpoint whose peer is this service's own user or root
// is taken: its proxy record (none included) and its text are stored. The IPC folder is open to
// every local user, so anyone could have planted a socket there; an answer from another user
// counts as no answer. Whatever goes wrong, nothing is stored and the local values are returned.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "ipc/connection.hpp"
#include "platform/result.hpp"
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

inline constexpr std::uint64_t kSocksWsTimeoutMs = 1'000;

using SocksWs = std::pair<std::optional<wmx_common::config::Socks5Server>, std::string>;

struct SocksWsQuerySeams {
    // Connects to the main endpoint within the given milliseconds.
    std::function<boost::asio::awaitable<platform::Result<ipc::IpcConnection>>(std::uint64_t)>
        connect;
    // The next message on the connection within the given milliseconds.
    std::function<boost::asio::awaitable<ipc::NextMessage>(ipc::IpcConnection&, std::uint64_t)>
        next;
    std::function<platform::Result<uid_t>(ipc::Socket&)> peer_uid;
    uid_t own_uid = 0;
};

// The real endpoint, wait and peer credentials; `own_uid` is the service's effective uid.
SocksWsQuerySeams main_endpoint_seams(uid_t own_uid);

boost::asio::awaitable<SocksWs> get_socks_ws_async(wmx_common::config::ConfigStore& store,
                                                   const SocksWsQuerySeams& seams);

}  // namespace tarnwick::probes
