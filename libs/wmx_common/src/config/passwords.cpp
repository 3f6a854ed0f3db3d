// The permanent password, the salt, the temporary password, the unlock PIN and the rule for
// hiding the connection-manager window.
#include "wmx_common/config/passwords.hpp"

#include "platform/log.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

namespace ps = password_security;

std::string new_salt() {
    return ps::random_string(ps::kSaltLength, ps::kSaltTable);
}

void log_verifier_refusal() {
    LOG_WARN(kLogTarget, "Refusing to change salt while a permanent-password verifier is active");
}

}  // namespace

bool Passwords::StoredProfiles::exist() {
    return !options_.get_option(std::string(kLocalAccessProfilesOption)).empty();
}

Passwords::Passwords(DeviceRecord& device, const SettingsMaps& maps, Options& options,
                     SettingsRecord& settings, TrustedDevices& trusted)
    : device_(device),
      maps_(maps),
      options_(options),
      settings_(settings),
      trusted_(trusted),
      stored_profiles_(options),
      profiles_(&stored_profiles_) {}

void Passwords::use_local_access_profiles(LocalAccessProfiles& profiles) {
    profiles_.store(&profiles);
}

std::string Passwords::preset_password() {
    return maps_.preset_settings.get("password").value_or(std::string());
}

bool Passwords::permanent_password_change_disabled() {
    return maps_.policy_settings.is_yes("disable-change-permanent-password");
}

bool Passwords::has_permanent_password() {
    return !device_.permanent_password_storage_and_salt().first.empty() ||
           !preset_password().empty();
}

bool Passwords::is_permanent_password_preset() {
    return device_.permanent_password_storage_and_salt().first.empty() &&
           !preset_password().empty();
}

void Passwords::set_permanent_password(const std::string& password) {
    if (permanent_password_change_disabled()) {
        return;
    }
    // Setting the preset while none is stored would only store what is in force already.
    if (maps_.preset_settings.get("password") == password &&
        device_.permanent_password_storage_and_salt().first.empty()) {
        return;
    }
    device_.edit(
        [&](Config& c) {
            std::string stored;
            if (!password.empty()) {
                if (c.salt.empty()) {
                    c.salt = new_salt();
                }
                stored = ps::password_verifier(password, c.salt);
            }
            if (stored == c.password) {
                return false;
            }
            c.password = std::move(stored);
            return true;
        },
        [&] { trusted_.set_trusted_devices({}); });
}

std::pair<std::string, std::string> Passwords::get_permanent_password_storage_and_salt() {
    return device_.permanent_password_storage_and_salt();
}

// With no salt set, a new one is made and stored whether or not local-access profiles exist: an
// empty salt protects none of their verifiers. A stored permanent-password verifier made with the
// empty salt would break under a new one, so then the empty salt stays. Either way the salt
// returned is the one stored.
std::string Passwords::get_salt() {
    if (auto salt = device_.permanent_password_storage_and_salt().second; !salt.empty()) {
        return salt;
    }
    const std::string candidate = new_salt();
    std::string result;
    device_.edit([&](Config& c) {
        if (!c.salt.empty()) {
            result = c.salt;  // another caller made one meanwhile
            return false;
        }
        if (ps::is_password_verifier(c.password)) {
            log_verifier_refusal();
            return false;
        }
        c.salt = candidate;
        result = candidate;
        return true;
    });
    return result;
}

void Passwords::set_salt(const std::string& salt) {
    if (profiles_.load()->exist()) {
        LOG_WARN(kLogTarget, "Refusing to change salt while local access profiles are active");
        return;
    }
    device_.edit([&](Config& c) {
        if (salt == c.salt) {
            return false;
        }
        if (ps::is_password_verifier(c.password)) {
            log_verifier_refusal();
            return false;
        }
        c.salt = salt;
        return true;
    });
}

std::string Passwords::generate_temporary_password() {
    const std::string length_option = options_.get_option("temporary-password-length");
    const std::size_t length = length_option == "4"    ? 4
                               : length_option == "8"  ? 8
                               : length_option == "10" ? 10
                                                       : 6;
    const bool numeric = options_.get_option("allow-numeric-one-time-password") == "Y";
    return ps::random_string(length, numeric ? ps::kDigitTable : ps::kSaltTable);
}

std::string Passwords::get_temporary_password() {
    std::call_once(temporary_once_, [this] { temporary_ = generate_temporary_password(); });
    std::shared_lock lock(temporary_mutex_);
    return temporary_;
}

void Passwords::update_temporary_password() {
    std::string fresh = generate_temporary_password();
    std::call_once(temporary_once_, [this] { temporary_ = generate_temporary_password(); });
    std::unique_lock lock(temporary_mutex_);
    temporary_ = std::move(fresh);
}

bool Passwords::unlock_pin_disabled() {
    return maps_.policy_settings.is_yes("disable-unlock-pin");
}

std::string Passwords::get_unlock_pin() {
    if (unlock_pin_disabled()) {
        return {};
    }
    return settings_.get_field(&Config2::unlock_pin);
}

// A PIN longer than the sealed field holds would be written as the empty text and lost at the
// next start, so it is refused while the PIN in force stays.
void Passwords::set_unlock_pin(const std::string& pin) {
    if (unlock_pin_disabled()) {
        return;
    }
    if (utf8_char_count(pin) > kMaxSealedSettingLength) {
        LOG_ERROR(kLogTarget,
                  "Refusing to set an unlock PIN of {} characters that cannot be stored",
                  utf8_char_count(pin));
        return;
    }
    settings_.set_field(&Config2::unlock_pin, pin);
}

bool Passwords::hide_cm_allowed() {
    return options_.get_option("approve-mode") == "password" &&
           options_.get_option("verification-method") == "use-permanent-password" &&
           options_.get_option("allow-hide-cm") == "Y";
}

}  // namespace wmx_common::config
