// Transport settings that a test sets directly, with no configuration store behind them.
#pragma once

#include <optional>
#include <string>

#include "transport/settings.hpp"

namespace test_support {

class TestTransportSettings final : public transport::Settings {
  public:
    std::optional<transport::ProxyRecord> proxy() override { return proxy_record; }
    std::string allow_websocket() override { return allow_websocket_option; }
    std::string api_server() override { return api_server_option; }
    std::string rendezvous_server() override { return current_rendezvous_server; }
    std::string allow_insecure_tls_fallback() override { return insecure_tls_fallback_option; }

    std::optional<transport::ProxyRecord> proxy_record;
    std::string allow_websocket_option;
    std::string api_server_option;
    std::string current_rendezvous_server;
    std::string insecure_tls_fallback_option;
};

}  // namespace test_support
