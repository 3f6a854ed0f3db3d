// The version text, fixed at build time from the project version.
#include "wmx_common/version.hpp"

namespace wmx_common {

std::string_view version() {
    return CORVEX_VERSION;
}

}  // namespace wmx_common
