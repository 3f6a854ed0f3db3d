// The verification key of the custom client configuration, fixed when the program is built.
//
// The build setting CORVEX_CUSTOM_CONFIG_PUBLIC_KEY reaches this one source as a compile
// definition; the key is never read at run time from anywhere a user could write.
#include "common/custom_client_config.hpp"

#ifndef CORVEX_CUSTOM_CONFIG_PUBLIC_KEY
#error "CORVEX_CUSTOM_CONFIG_PUBLIC_KEY must be defined by the build"
#endif

namespace tarnwick::common {

std::string_view built_in_custom_config_key() {
    return CORVEX_CUSTOM_CONFIG_PUBLIC_KEY;
}

}  // namespace tarnwick::common
