// The store's paths, forwarded.
#include "common/store_paths.hpp"

#include "wmx_common/config/device_config.hpp"

namespace tarnwick {

// Passes both path queries straight to the store's Config and exposes only standard types to
// callers.
std::string ipc_path(std::string_view postfix) {
    return wmx_common::config::Config::ipc_path(postfix);
}

std::filesystem::path log_path() {
    return wmx_common::config::Config::log_path();
}

}  // namespace tarnwick
