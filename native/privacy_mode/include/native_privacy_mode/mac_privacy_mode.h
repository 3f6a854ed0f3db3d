/* The exported entry of native privacy mode, callable from C and C++.
 *
 * MacSetPrivacyMode(true) blacks out every online display and blocks local keyboard and mouse
 * input; MacSetPrivacyMode(false) undoes it. Each returns true on success; switching to the
 * state already in force returns true at once. Called off the main thread it waits until the
 * main queue has run the switch, so such a caller must hold no lock that main-thread work
 * takes. */
#ifndef PRIVACY_MODE_MAC_PRIVACY_MODE_H
#define PRIVACY_MODE_MAC_PRIVACY_MODE_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

bool MacSetPrivacyMode(bool on);

#ifdef __cplusplus
}
#endif

#endif /* PRIVACY_MODE_MAC_PRIVACY_MODE_H */
