// The transport's settings over the configuration store.
#include "common/transport_settings.hpp"

#include <utility>

#include "wmx_common/config/config_store.hpp"

namespace tarnwick::common {

std::optional<transport::ProxyRecord> StoreTransportSettings::proxy() {
    auto record = store_->proxy().get_socks();
    if (!record) {
        return std::nullopt;
    }
    return transport::ProxyRecord{std::move(record->proxy), std::move(record->username),
                                  std::move(record->password)};
}

std::string StoreTransportSettings::allow_websocket() {
    return store_->options().get_option("allow-websocket");
}

std::string StoreTransportSettings::api_server() {
    return store_->options().get_option("api-server");
}

std::string StoreTransportSettings::rendezvous_server() {
    return store_->rendezvous().get_rendezvous_server();
}

std::string StoreTransportSettings::allow_insecure_tls_fallback() {
    return store_->options().get_option("allow-insecure-tls-fallback");
}

}  // namespace tarnwick::common
