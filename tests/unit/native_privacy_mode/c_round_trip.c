/* One round trip through the C header of native privacy mode over the process-wide stand-in
 * world: on, hardware input swallowed and marked input passed, off with the exact tables back.
 * Exits 0 on success; each failed check prints its line and the exit status is 1. */
#include <stdio.h>
#include <string.h>

#include "native_privacy_mode/mac_privacy_mode.h"
#include "process_world_shim.h"

/* Gives two displays known tables, switches privacy mode on and off through the C calls, and looks
   at tables and key events through the shim at each stage. `check` counts a failure and carries
   on, so one run reports every failed step, and `main` turns the count into the exit status. */
enum { kSamples = 64 };

static int failures = 0;

static void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "FAIL: %s\n", what);
        ++failures;
    }
}

/* A rising ramp that never starts at zero: with scale 0.9 it runs from about 0.014 to 0.9. No
   filled table can therefore pass `all_zero` untouched. */
static void fill(float* table, float scale) {
    for (int i = 0; i < kSamples; ++i) {
        table[i] = scale * (float)(i + 1) / (float)kSamples;
    }
}

static bool all_zero(const float* table) {
    for (int i = 0; i < kSamples; ++i) {
        if (table[i] != 0.0F) {
            return false;
        }
    }
    return true;
}

int main(void) {
    float red[2][kSamples], green[2][kSamples], blue[2][kSamples];
    /* The scales are 0.9, 0.8, 0.7 for the first display and 0.8, 0.7, 0.6 for the second, so
       tables restored to the wrong display fail the comparison. */
    for (int d = 0; d < 2; ++d) {
        fill(red[d], 0.9F - 0.1F * (float)d);
        fill(green[d], 0.8F - 0.1F * (float)d);
        fill(blue[d], 0.7F - 0.1F * (float)d);
    }
    shim_add_display(7, "C-TEST-7", kSamples, red[0], green[0], blue[0]);
    shim_add_display(9, "C-TEST-9", kSamples, red[1], green[1], blue[1]);

    check(shim_deliver_key_down(1, 0), "input passes before privacy mode");
    check(MacSetPrivacyMode(true), "switching on");
    /* The repeat must not save the dark tables as the originals; the comparison after switching
       off would show it. */
    check(MacSetPrivacyMode(true), "switching on again");
    float r[kSamples], g[kSamples], b[kSamples];
    const unsigned ids[2] = {7, 9};
    for (int d = 0; d < 2; ++d) {
        check(shim_read_table(ids[d], kSamples, r, g, b), "reading a dark table");
        check(all_zero(r) && all_zero(g) && all_zero(b), "every display dark");
    }
    check(!shim_deliver_key_down(1, 0), "hardware input swallowed");
    check(shim_deliver_key_down(1, 100), "marked input passed");
    check(shim_deliver_key_down(0, 0), "input of another source passed");

    check(MacSetPrivacyMode(false), "switching off");
    check(MacSetPrivacyMode(false), "switching off again");
    for (int d = 0; d < 2; ++d) {
        check(shim_read_table(ids[d], kSamples, r, g, b), "reading a restored table");
        /* Compared byte by byte with no tolerance: the saved samples have to come back unchanged,
           not recomputed. */
        check(memcmp(r, red[d], sizeof r) == 0 && memcmp(g, green[d], sizeof g) == 0 &&
                  memcmp(b, blue[d], sizeof b) == 0,
              "each display's own table back, sample for sample");
    }
    check(shim_deliver_key_down(1, 0), "input passes after privacy mode");
    check(shim_live_objects() == 0, "no tap left");
    return failures == 0 ? 0 : 1;
}
