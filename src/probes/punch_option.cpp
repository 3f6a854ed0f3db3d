// The default rule of the hole-punching options.
#include "probes/punch_option.hpp"

#include "wmx_common/config/builtin_defaults.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::probes {

bool is_public_server(std::string_view server, std::string_view domain) {
    if (domain.empty()) {
        return false;
    }
    const std::string followed = std::string(domain) + "/";
    return server.find(followed) != std::string_view::npos || server.ends_with(domain);
}

bool punch_default_applies(std::string_view key, std::string_view value) {
    return value.empty() && (key == "enable-udp-punch" || key == "enable-ipv6-punch");
}

std::string punch_option_value(std::string_view key, std::string value, std::string_view server,
                               std::string_view domain) {
    if (!punch_default_applies(key, value) || is_public_server(server, domain)) {
        return value;
    }
    return "N";
}

std::string get_local_option(wmx_common::config::ConfigStore& store, const std::string& key) {
    std::string value = store.options().get_local_option(key);
    if (!punch_default_applies(key, value)) {
        return value;
    }
    return punch_option_value(key, std::move(value), store.rendezvous().get_rendezvous_server(),
                              wmx_common::config::kPublicServerDomain);
}

}  // namespace tarnwick::probes
