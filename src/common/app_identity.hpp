// Who the service runs as and under which application name: the login name of its user, the
// application name and whether a custom configuration renamed it.
//
// Each has a form taking the injected piece (`System`, `AppNames`) for tests, and a form on the
// service's process-wide state.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.hpp"
#include "wmx_common/config/names.hpp"

namespace tarnwick::common {

// The login name of the effective user; "Unknown" when the lookup fails, the name is empty or
// it is not valid UTF-8.
std::string get_user_name(platform::System& system);
std::string get_user_name();

std::string get_app_name(const wmx_common::config::AppNames& names);
std::string get_app_name();
// True unless the name is exactly "Corvex".
bool is_custom_app_name(std::string_view app_name);
bool is_custom_app_name();

}  // namespace tarnwick::common
