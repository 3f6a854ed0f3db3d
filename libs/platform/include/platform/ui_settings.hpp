// The user-interface settings of the OS seam that the service reads.
#pragma once

#include <optional>

namespace platform {

class UiSettings {
  public:
    virtual ~UiSettings() = default;
    // The longest time between two clicks of a double click, in seconds; none when the
    // setting cannot be read.
    virtual std::optional<double> double_click_interval() = 0;
};

}  // namespace platform
