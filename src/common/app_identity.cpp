// The user and application names of the service.
#include "common/app_identity.hpp"

#include "wmx_common/config/config_store.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace tarnwick::common {

namespace {

// Supplies a fixed user name when the system gives no usable one, and tells a renamed application
// from the default; the overloads without arguments only forward.
constexpr std::string_view kUnknownUser = "Unknown";

}  // namespace

std::string get_user_name(platform::System& system) {
    auto name = system.user_name();
    if (!name || name->empty() || !wmx_common::config::is_valid_utf8(*name)) {
        return std::string(kUnknownUser);
    }
    return std::move(name).value();
}

std::string get_user_name() {
    return get_user_name(platform::real_system());
}

std::string get_app_name(const wmx_common::config::AppNames& names) {
    return names.app_name();
}

std::string get_app_name() {
    return get_app_name(wmx_common::config::ConfigStore::global().names());
}

// The comparison is exact, so a name that differs only in letter case counts as custom.
bool is_custom_app_name(std::string_view app_name) {
    return app_name != wmx_common::config::kDefaultAppName;
}

bool is_custom_app_name() {
    return is_custom_app_name(get_app_name());
}

}  // namespace tarnwick::common
