/* C hooks into the process-wide stand-in world, for the C test of the exported entry. */
#ifndef NATIVE_PRIVACY_MODE_PROCESS_WORLD_SHIM_H
#define NATIVE_PRIVACY_MODE_PROCESS_WORLD_SHIM_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plugs in a display showing the given table of `samples` samples per channel. */
void shim_add_display(uint32_t id, const char* uuid, uint32_t samples, const float* red,
                      const float* green, const float* blue);
/* Copies the display's table into the three buffers (`samples` floats each); false when the
 * display is not online or its table has another size. */
bool shim_read_table(uint32_t id, uint32_t samples, float* red, float* green, float* blue);
/* Runs a key-down event through the world's taps; true when it was passed on. */
bool shim_deliver_key_down(int64_t source_state, int64_t user_data);
/* Live taps and run-loop sources. */
uint32_t shim_live_objects(void);

#ifdef __cplusplus
}
#endif

#endif
