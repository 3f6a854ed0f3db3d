// The registry and the holder of the privacy-mode controller, and the service's instance.
#include "privacy_mode/controller.hpp"

#include "common/ui_options.hpp"
#include "native_privacy_mode/mac_privacy_mode.h"

namespace tarnwick::privacy_mode {

// Keeps at most one privacy-mode implementation and runs calls on it under the holder's mutex. The
// operations first pass through held(), whose first call turns the option into a key and builds
// the implementation from the registry. Later only a switch replaces it. The free functions
// forward to the process-wide controller.
CreatorRegistry default_creators(NativeSwitch native) {
    CreatorRegistry creators;
    creators.emplace(std::string(kPrivacyModeImplMacos), [native](const std::string& key) {
        return create_privacy_mode_impl(key, native);
    });
    return creators;
}

PrivacyModeController::PrivacyModeController(CreatorRegistry creators, OptionReader get_option)
    : get_option_(std::move(get_option)), creators_(std::move(creators)) {}

std::unique_ptr<PrivacyMode>& PrivacyModeController::held() {
    // Callers take the holder's mutex only after this returns, so the option reader runs with
    // neither mutex held. If the reader or creator throws, the flag stays unset and the next call
    // tries again.
    std::call_once(initialised_, [this] {
        auto key = get_option_(kPrivacyModeImplKeyOption);
        // Compared byte for byte: no trimming, no case folding.
        if (key != kPrivacyModeImplMacos) {
            key = std::string(kPrivacyModeImplMacos);
        }
        std::lock_guard registry(registry_mutex_);
        if (auto found = creators_.find(key); found != creators_.end()) {
            held_ = found->second(key);
        }
    });
    return held_;
}

std::optional<platform::Status> PrivacyModeController::turn_off_privacy_mode(std::int32_t conn_id,
                                                                             std::uint8_t state) {
    auto& mode = held();
    std::lock_guard holder(holder_mutex_);
    if (!mode) {
        return std::nullopt;
    }
    return mode->turn_off(conn_id, state);
}

void PrivacyModeController::switch_privacy_mode_impl(const std::string& key) {
    auto& mode = held();
    std::lock_guard holder(holder_mutex_);
    if (mode && mode->impl_key() == key) {
        return;
    }
    std::lock_guard registry(registry_mutex_);
    auto found = creators_.find(key);
    if (found == creators_.end()) {
        return;
    }
    // Built while the old one is still held, so a creator that throws leaves the holder unchanged.
    auto replacement = found->second(key);
    // The old one switches privacy mode off as it goes.
    mode.reset();
    // Installed last, so the old one's switch-off cannot undo anything done through the new one.
    mode = std::move(replacement);
}

void PrivacyModeController::with_privacy_mode(const std::function<void(PrivacyMode*)>& use) {
    auto& mode = held();
    std::lock_guard holder(holder_mutex_);
    // The callback must not call back into this controller, as the mutex is not recursive, nor
    // keep the pointer, which a later switch would leave dangling.
    use(mode.get());
}

PrivacyModeController& PrivacyModeController::global() {
    static auto* controller = new PrivacyModeController(
        default_creators([](bool on) { return MacSetPrivacyMode(on); }),
        [](std::string_view key) { return common::ui_interface::get_option(key); });
    return *controller;
}

std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id, std::uint8_t state) {
    return PrivacyModeController::global().turn_off_privacy_mode(conn_id, state);
}

void switch_privacy_mode_impl(const std::string& key) {
    PrivacyModeController::global().switch_privacy_mode_impl(key);
}

}  // namespace tarnwick::privacy_mode
