// The display calls of the OS seam: the online display list, display UUIDs, gamma tables and
// their capacity, the reset of every display to its colour profile, and the callbacks that
// announce display changes.
//
// Error codes are the platform's own: 0 means success, any other value is the platform's code
// of the failure and is only logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using DisplayId = std::uint32_t;

// Bits of the flags that a display reconfiguration callback receives.
inline constexpr std::uint32_t kDisplayBeginConfigurationFlag = 0x1;
inline constexpr std::uint32_t kDisplaySetModeFlag = 0x8;
inline constexpr std::uint32_t kDisplayAddFlag = 0x10;
inline constexpr std::uint32_t kDisplayRemoveFlag = 0x20;

using DisplayReconfigurationCallback = void (*)(DisplayId display, std::uint32_t flags,
                                                void* user_info);

class Displays {
  public:
    virtual ~Displays() = default;

    // The displays online now, in the platform's order.
    virtual std::vector<DisplayId> online() = 0;
    // The display's UUID as text; "" when it has none or it cannot be read.
    virtual std::string uuid_text(DisplayId display) = 0;
    // The largest number of samples per channel that the display's gamma table holds; 0 when
    // it has no adjustable table.
    virtual std::uint32_t gamma_capacity(DisplayId display) = 0;
    // Reads the display's current table into three buffers of `capacity` floats each and sets
    // `samples` to the number of samples per channel it wrote.
    virtual int read_gamma(DisplayId display, std::uint32_t capacity, float* red, float* green,
                           float* blue, std::uint32_t* samples) = 0;
    // Loads a table of `samples` samples per channel on the display.
    virtual int load_gamma(DisplayId display, std::uint32_t samples, const float* red,
                           const float* green, const float* blue) = 0;
    // Loads every display's table from its colour profile.
    virtual void restore_color_profiles() = 0;
    // The callback runs on any thread, never inside another call of this interface. Adding the
    // same (callback, user info) twice keeps one registration.
    virtual void add_reconfiguration_callback(DisplayReconfigurationCallback callback,
                                              void* user_info) = 0;
    virtual void remove_reconfiguration_callback(DisplayReconfigurationCallback callback,
                                                 void* user_info) = 0;
};

}  // namespace platform
