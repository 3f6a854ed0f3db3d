// Making a new device ID: the host name when the policy allows it, else the number form of the
// MAC address.
#include "platform/log.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

// The host name usable as an ID, or the reason it is not.
platform::Result<std::string> usable_host_name(platform::System& system) {
    auto name = system.host_name();
    if (!name.ok()) {
        return name;
    }
    if (!is_valid_utf8(*name)) {
        return platform::Error{"host name is not valid UTF-8"};
    }
    if (name->empty()) {
        return platform::Error{"host name is empty"};
    }
    return name;
}

}  // namespace

std::uint32_t auto_id_number(const platform::MacAddress& mac) {
    return (std::uint32_t{mac[2] & 0x1Fu} << 24) | (std::uint32_t{mac[3]} << 16) |
           (std::uint32_t{mac[4]} << 8) | std::uint32_t{mac[5]};
}

std::optional<std::string> DeviceRecord::get_auto_id() {
    const auto mac = system_.mac_address();
    if (!mac) {
        return std::nullopt;
    }
    const std::uint32_t id = auto_id_number(*mac);
    LOG_INFO(kLogTarget, "Generated id {}", id);
    return std::to_string(id);
}

// An empty host name counts as a failed look-up: an empty ID is no ID.
std::optional<std::string> DeviceRecord::generate_id() {
    if (!settings_.policy_settings.is_yes("allow-hostname-as-id")) {
        return get_auto_id();
    }
    auto name = usable_host_name(system_);
    if (!name.ok()) {
        LOG_WARN(kLogTarget, "Failed to get hostname, \"{}\", fallback to auto id",
                 name.error().text);
        return get_auto_id();
    }
    std::string id = std::move(name.value());
    for (char& c : id) {
        c = c == ' ' ? '-' : c;
    }
    return id;
}

}  // namespace wmx_common::config
