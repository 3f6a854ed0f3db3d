// The one-time start of libsodium.
#include "wmx_common/sodium.hpp"

#include <sodium.h>

#include "platform/fatal.hpp"

namespace wmx_common {

void ensure_sodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        platform::fatal("libsodium cannot be initialised");
    }
}

}  // namespace wmx_common
