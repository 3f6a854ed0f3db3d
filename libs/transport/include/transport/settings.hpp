// What the transport reads of the service's settings: the proxy to connect through, the options
// that switch the WebSocket road and the insecure TLS fallback on, the API server and the current
// rendezvous server.
//
// The transport asks for each value when a connect needs it, never keeping one, so a setting
// changed between two connects applies to the second. The service implements this over its
// configuration store; tests set the values directly.
#pragma once

#include <optional>
#include <string>

namespace transport {

// A proxy as the settings hold it: the proxy text ("socks5://host:port", "http://...",
// "https://..." or a bare "host:port") and its credentials, which apply only when both are
// non-empty.
struct ProxyRecord {
    std::string proxy;
    std::string username;
    std::string password;

    bool operator==(const ProxyRecord&) const = default;
};

class Settings {
  public:
    virtual ~Settings() = default;

    // The proxy every TCP connect goes through; nullopt for direct connects.
    virtual std::optional<ProxyRecord> proxy() = 0;
    // The option "allow-websocket": "Y" maps rendezvous targets to WebSocket URLs.
    virtual std::string allow_websocket() = 0;
    // The option "api-server": an "https" one makes the mapped host URLs "wss".
    virtual std::string api_server() = 0;
    // The current rendezvous server, with its port.
    virtual std::string rendezvous_server() = 0;
    // The option "allow-insecure-tls-fallback": "Y" lets a TLS connect retry accepting invalid
    // certificates.
    virtual std::string allow_insecure_tls_fallback() = 0;
};

}  // namespace transport
