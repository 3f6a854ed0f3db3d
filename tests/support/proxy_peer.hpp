// The real proxies of the peer tests and benchmarks, from Debian's packages: tinyproxy (HTTP
// CONNECT) and microsocks (SOCKS5), each on 127.0.0.1 and started with `peer_process::Process`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace proxy_peer {

// A tinyproxy on 127.0.0.1:`port` that lets 127.0.0.1 in; with `basic_auth` it asks for the
// user name "user" and the password "pass", and with a `connect_port` other than 0 it tunnels
// only to that port.
struct Tinyproxy {
    std::uint16_t port = 0;
    bool basic_auth = false;
    std::uint16_t connect_port = 0;
};

inline std::string tinyproxy_config(const Tinyproxy& proxy) {
    std::string text = "User nobody\nGroup nogroup\nPort " + std::to_string(proxy.port) +
                       "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                       "LogLevel Info\n";
    if (proxy.connect_port != 0) {
        text += "ConnectPort " + std::to_string(proxy.connect_port) + "\n";
    }
    if (proxy.basic_auth) {
        text += "BasicAuth user pass\n";
    }
    return text;
}

// Writes the configuration of `proxy` to `config`; the command line that runs it in the
// foreground.
inline std::vector<std::string> tinyproxy_argv(const std::filesystem::path& config,
                                               const Tinyproxy& proxy) {
    std::ofstream(config) << tinyproxy_config(proxy);
    return {"/usr/bin/tinyproxy", "-d", "-c", config.string()};
}

// The command line of a microsocks on 127.0.0.1:`port`, asking for `user` and `password` when
// `user` is not empty.
inline std::vector<std::string> microsocks_argv(std::uint16_t port, const std::string& user = "",
                                                const std::string& password = "") {
    std::vector<std::string> argv = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p",
                                     std::to_string(port)};
    if (!user.empty()) {
        argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    return argv;
}

}  // namespace proxy_peer
