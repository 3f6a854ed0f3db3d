// The one-time start of libsodium, which every user of its calls makes sure of first.
#pragma once

namespace wmx_common {

// Initialises libsodium once; a failure is fatal.
void ensure_sodium();

}  // namespace wmx_common
