// The transport's settings read from the configuration store: the proxy setting through its
// layers, the options "allow-websocket", "api-server" and "allow-insecure-tls-fallback" through
// theirs, and the current rendezvous server. Every value is read from the store when the
// transport asks for it.
#pragma once

#include <optional>
#include <string>

#include "transport/settings.hpp"

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::common {

class StoreTransportSettings final : public transport::Settings {
  public:
    explicit StoreTransportSettings(wmx_common::config::ConfigStore& store) : store_(&store) {}

    std::optional<transport::ProxyRecord> proxy() override;
    std::string allow_websocket() override;
    std::string api_server() override;
    std::string rendezvous_server() override;
    std::string allow_insecure_tls_fallback() override;

  private:
    wmx_common::config::ConfigStore* store_;
};

}  // namespace tarnwick::common
