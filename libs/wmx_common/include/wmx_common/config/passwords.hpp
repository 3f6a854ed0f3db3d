// The device's secrets that the service reads and sets by name: the permanent password (kept in
// `Config` only as its "01" verifier, possibly preset by the custom client configuration), its
// salt (shared with the verifiers of the local-access profiles), the one-time temporary password
// (memory only), the unlock PIN (in `Config2`) and the rule that lets the connection-manager
// window be hidden.
//
// Policy switches in `POLICY_SETTINGS` freeze the permanent password ("disable-change-permanent-
// password") and disable the unlock PIN ("disable-unlock-pin"); "password" in `PRESET_SETTINGS`
// is the preset permanent password. Lock order: `CONFIG`, then `CONFIG2`, then the trusted-device
// cache. Log target: "wmx_common::config".
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/options.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/config/trusted_devices.hpp"

namespace wmx_common::config {

// The option under which the local-access profiles keep their stored list.
inline constexpr std::string_view kLocalAccessProfilesOption = "corvex-local-access-profiles-v1";

// Whether local-access profiles exist, asked before the salt is changed: their password
// verifiers use the salt, so it must not change under them. The store's own answer reads the
// profiles' stored list (the option above; the profiles store "[]" for an empty list, so any
// stored list counts). The profile subsystem may plug in its own answer.
class LocalAccessProfiles {
  public:
    virtual ~LocalAccessProfiles() = default;
    virtual bool exist() = 0;
};

class Passwords {
  public:
    Passwords(DeviceRecord& device, const SettingsMaps& maps, Options& options,
              SettingsRecord& settings, TrustedDevices& trusted);
    Passwords(const Passwords&) = delete;
    Passwords& operator=(const Passwords&) = delete;

    // Replaces the answer to "do local-access profiles exist"; the object must outlive the
    // store.
    void use_local_access_profiles(LocalAccessProfiles& profiles);

    bool permanent_password_change_disabled();
    bool has_permanent_password();
    bool is_permanent_password_preset();
    // Stores the verifier of the password ("": none) and then empties the trusted devices,
    // unless the change is disabled, nothing changes, or the preset is set while none is stored.
    void set_permanent_password(const std::string& password);
    std::pair<std::string, std::string> get_permanent_password_storage_and_salt();

    // The stored salt; when none is set, a new one is made and stored, and that one is returned.
    std::string get_salt();
    // Refused while local-access profiles exist or a permanent-password verifier is stored.
    void set_salt(const std::string& salt);

    std::string get_temporary_password();
    void update_temporary_password();
    std::string generate_temporary_password();

    bool unlock_pin_disabled();
    std::string get_unlock_pin();
    // Refused (with an error line) for a PIN longer than the file can hold sealed.
    void set_unlock_pin(const std::string& pin);

    bool hide_cm_allowed();

  private:
    // The store's own answer: the profiles' stored list is not empty.
    class StoredProfiles final : public LocalAccessProfiles {
      public:
        explicit StoredProfiles(Options& options) : options_(options) {}
        bool exist() override;

      private:
        Options& options_;
    };

    std::string preset_password();

    DeviceRecord& device_;
    const SettingsMaps& maps_;
    Options& options_;
    SettingsRecord& settings_;
    TrustedDevices& trusted_;
    StoredProfiles stored_profiles_;
    std::atomic<LocalAccessProfiles*> profiles_;

    std::once_flag temporary_once_;
    std::shared_mutex temporary_mutex_;  // TEMPORARY_PASSWORD
    std::string temporary_;
};

}  // namespace wmx_common::config
