// The fatal error: "fatal: <message>" on standard error, then abort.
#include "wmx_common/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace wmx_common {

void fatal_error(std::string_view message) {
    std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace wmx_common
