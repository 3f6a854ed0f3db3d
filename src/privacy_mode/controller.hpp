// The privacy-mode controller: a registry of implementations by key and the holder of the one
// in use, chosen at first use from the option "privacy-mode-impl-key".
//
// A test builds a controller of its own from a registry and an option reader; the service's
// (`PrivacyModeController::global()`) registers "privacy_mode_impl_macos" over
// `MacSetPrivacyMode` and reads the option with `ui_interface::get_option`. Lock order: the
// holder's mutex, then the registry's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "privacy_mode/privacy_mode.hpp"

namespace tarnwick::privacy_mode {

inline constexpr std::string_view kPrivacyModeImplMacos = "privacy_mode_impl_macos";
inline constexpr std::string_view kPrivacyModeImplKeyOption = "privacy-mode-impl-key";

using PrivacyModeCreator = std::function<std::unique_ptr<PrivacyMode>(const std::string& key)>;
using CreatorRegistry = std::map<std::string, PrivacyModeCreator, std::less<>>;

// The service's registry: "privacy_mode_impl_macos" to `create_privacy_mode_impl` over `native`.
CreatorRegistry default_creators(NativeSwitch native);

class PrivacyModeController {
  public:
    using OptionReader = std::function<std::string(std::string_view key)>;

    PrivacyModeController(CreatorRegistry creators, OptionReader get_option);
    PrivacyModeController(const PrivacyModeController&) = delete;
    PrivacyModeController& operator=(const PrivacyModeController&) = delete;

    // None while no implementation is held; else the held one's `turn_off`.
    std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id, std::uint8_t state);
    // Holds the implementation registered under `key`. The one held already under that key
    // stays with its owner; a key without a creator changes nothing.
    void switch_privacy_mode_impl(const std::string& key);
    // Runs `use` with the held implementation (null when none), the holder locked meanwhile.
    void with_privacy_mode(const std::function<void(PrivacyMode*)>& use);

    // Created on first use and never destroyed.
    static PrivacyModeController& global();

  private:
    // The holder, filled at its first use.
    std::unique_ptr<PrivacyMode>& held();

    OptionReader get_option_;
    std::mutex registry_mutex_;
    CreatorRegistry creators_;
    std::once_flag initialised_;
    std::mutex holder_mutex_;
    std::unique_ptr<PrivacyMode> held_;
};

// The service's controller's operations.
std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id, std::uint8_t state);
void switch_privacy_mode_impl(const std::string& key);

}  // namespace tarnwick::privacy_mode
