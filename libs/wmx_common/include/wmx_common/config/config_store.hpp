// The configuration store: the names, option maps, record files, machine identity, stored-secret
// forms and device record of one platform, wired together.
//
// Tests build their own store on a fake platform (home folder, host name, machine id, clock,
// pid); the service uses `ConfigStore::global()`, built on the real platform on first use and
// never destroyed.
#pragma once

#include "platform/file_system.hpp"
#include "platform/system.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/lib/machine_uid.hpp"
#include "wmx_common/password_security.hpp"

namespace wmx_common::config {

class ConfigStore {
  public:
    ConfigStore(platform::System& system, platform::FileSystem& fs);
    ConfigStore(const ConfigStore&) = delete;
    ConfigStore& operator=(const ConfigStore&) = delete;

    static ConfigStore& global();

    AppNames& names() { return names_; }
    SettingsMaps& settings() { return settings_; }
    RecordFiles& files() { return files_; }
    MachineIdentity& machine() { return machine_; }
    password_security::StoredSecrets& secrets() { return secrets_; }
    DeviceRecord& device() { return device_; }

  private:
    // Declared so that the device record, whose key-pair threads use everything else, is
    // destroyed first; the identity and the secrets only keep a reference to it.
    AppNames names_;
    SettingsMaps settings_;
    RecordFiles files_;
    MachineIdentity machine_;
    password_security::StoredSecrets secrets_;
    DeviceRecord device_;
};

}  // namespace wmx_common::config
