// The option lookups of `Config` and `LocalConfig` that act on the service's process-wide store.
#include "wmx_common/config/config_store.hpp"

namespace wmx_common::config {

std::string LocalConfig::get_option(const std::string& key) {
    return ConfigStore::global().options().get_local_option(key);
}

StringMap Config::get_options() {
    return ConfigStore::global().options().get_options();
}

}  // namespace wmx_common::config
