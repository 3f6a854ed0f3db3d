// The ownership rule of `PrivacyModeImpl` over its native switch.
#include "privacy_mode/privacy_mode.hpp"

namespace tarnwick::privacy_mode {

namespace {

platform::Error error(std::string_view text) {
    return platform::Error{std::string(text)};
}

}  // namespace

PrivacyModeImpl::PrivacyModeImpl(std::string impl_key, NativeSwitch native)
    : impl_key_(std::move(impl_key)), native_(std::move(native)) {}

PrivacyModeImpl::~PrivacyModeImpl() {
    (void)native_(false);
    conn_id_ = 0;
}

bool PrivacyModeImpl::belongs_to_another(std::int32_t conn_id) const {
    return conn_id_ != 0 && conn_id != 0 && conn_id != conn_id_;
}

void PrivacyModeImpl::force_off() {
    (void)native_(false);
    conn_id_ = 0;
}

platform::Result<bool> PrivacyModeImpl::turn_on(std::int32_t conn_id) {
    if (conn_id == 0) {
        return error(kTurnOnError);
    }
    if (conn_id_ != 0 && conn_id_ != conn_id) {
        return error(kOccupiedError);
    }
    // The owner asks the native part too: it answers at once while privacy mode is on, and
    // switches it on again after it ended itself (a display it could not darken).
    if (!native_(true)) {
        return error(kTurnOnError);
    }
    conn_id_ = conn_id;
    return true;
}

platform::Status PrivacyModeImpl::turn_off(std::int32_t conn_id, std::uint8_t) {
    if (belongs_to_another(conn_id)) {
        return error(kNotOwnerError);
    }
    if (!native_(false)) {
        return error(kTurnOffError);
    }
    conn_id_ = 0;
    return {};
}

platform::Result<bool> PrivacyModeImpl::check_turn_on(std::int32_t conn_id) {
    if (conn_id_ == 0) {
        return false;
    }
    if (conn_id_ == conn_id) {
        return true;
    }
    return error(kOccupiedError);
}

platform::Status PrivacyModeImpl::check_turn_off(std::int32_t conn_id) {
    if (belongs_to_another(conn_id)) {
        return error(kNotOwnerError);
    }
    return {};
}

std::unique_ptr<PrivacyMode> create_privacy_mode_impl(const std::string& impl_key,
                                                      NativeSwitch native) {
    return std::make_unique<PrivacyModeImpl>(impl_key, std::move(native));
}

}  // namespace tarnwick::privacy_mode
