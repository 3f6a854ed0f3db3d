// The configuration store: the names, option maps, record files, machine identity, stored-secret
// forms, the three records and the operations built on them, wired together.
//
// Tests build their own store on a fake platform (home folder, host name, machine id, clock,
// pid); the service uses `ConfigStore::global()`, built on the real platform on first use and
// never destroyed.
#pragma once

#include "platform/file_system.hpp"
#include "platform/system.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/local_config.hpp"
#include "wmx_common/config/machine_identity.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/options.hpp"
#include "wmx_common/config/passwords.hpp"
#include "wmx_common/config/proxy_setting.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/rendezvous.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/config/stored_secrets.hpp"
#include "wmx_common/config/trusted_devices.hpp"

namespace wmx_common::config {

class ConfigStore {
  public:
    ConfigStore(platform::System& system, platform::FileSystem& fs);
    // Waits for the record writes still under way, which read the other parts.
    ~ConfigStore();
    // Returns once every store handed to a record's writer so far is on disk or has failed.
    void drain_writes();
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    static ConfigStore& global();

    AppNames& names() { return names_; }
    SettingsMaps& settings() { return settings_; }
    RecordFiles& files() { return files_; }
    MachineIdentity& machine() { return machine_; }
    password_security::StoredSecrets& secrets() { return secrets_; }
    SettingsRecord& settings_record() { return settings_record_; }
    LocalSettingsRecord& local_record() { return local_record_; }
    Options& options() { return options_; }
    RendezvousServers& rendezvous() { return rendezvous_; }
    ProxySetting& proxy() { return proxy_; }
    TrustedDevices& trusted_devices() { return trusted_devices_; }
    Passwords& passwords() { return passwords_; }
    DeviceRecord& device() { return device_; }

  private:
    // Declared so that the device record, whose key-pair threads use the files and the secrets,
    // is destroyed first; everything else only keeps references.
    AppNames names_;
    SettingsMaps settings_;
    RecordFiles files_;
    MachineIdentity machine_;
    password_security::StoredSecrets secrets_;
    SettingsRecord settings_record_;
    LocalSettingsRecord local_record_;
    Options options_;
    RendezvousServers rendezvous_;
    ProxySetting proxy_;
    TrustedDevices trusted_devices_;
    Passwords passwords_;
    DeviceRecord device_;
};

}  // namespace wmx_common::config
