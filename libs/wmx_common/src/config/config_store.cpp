// The wiring of one configuration store, the service's process-wide store and the paths that
// `Config` names on it.
#include "wmx_common/config/config_store.hpp"

namespace wmx_common::config {

// Wires the parts of a store to each other, partly in circles: secrets_ is given device_, and
// device_ is given secrets_. Constructors here must not call into a part they receive, as it may
// not be constructed yet.
ConfigStore::ConfigStore(platform::System& system, platform::FileSystem& fs)
    : files_(system, fs, names_),
      machine_(system, device_),
      secrets_(machine_, device_),
      settings_record_(files_, secrets_, [this] { trusted_devices_.mark_not_loaded(); }),
      local_record_(files_),
      options_(settings_, settings_record_, local_record_),
      rendezvous_(options_, settings_record_),
      proxy_(settings_, settings_record_),
      trusted_devices_(system, settings_record_, secrets_),
      passwords_(device_, settings_, options_, settings_record_, trusted_devices_),
      device_(system, files_, settings_, secrets_) {}

ConfigStore::~ConfigStore() {
    drain_writes();
}

void ConfigStore::drain_writes() {
    settings_record_.drain_writes();
    local_record_.drain_writes();
}

ConfigStore& ConfigStore::global() {
    // Created on first use and never deleted, so code that runs during process exit can still
    // reach it.
    static auto* store = new ConfigStore(platform::real_system(), platform::real_file_system());
    return *store;
}

std::filesystem::path Config::log_path() {
    return ConfigStore::global().files().log_path();
}

std::string Config::ipc_path(std::string_view postfix) {
    return ConfigStore::global().files().ipc_path(postfix);
}

std::size_t Config::remove_stale_temporaries() {
    return ConfigStore::global().files().remove_stale_temporaries();
}

}  // namespace wmx_common::config
