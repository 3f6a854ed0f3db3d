// The one-time start of libsodium.
#include "wmx_common/sodium.hpp"

#include <sodium.h>

#include "wmx_common/fatal.hpp"

namespace wmx_common {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        fatal_error("libsodium cannot be initialised");
    }
}

}  // namespace wmx_common
