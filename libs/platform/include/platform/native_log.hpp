// The log of the native parts that write to the system console rather than to the service's
// leveled log: one line per call.
#pragma once

#include <string_view>

namespace platform {

class NativeLog {
  public:
    virtual ~NativeLog() = default;
    // One line, without its line break.
    virtual void write(std::string_view line) = 0;
};

// The process-wide log on standard error, one write per line; never destroyed.
NativeLog& standard_error_log();

}  // namespace platform
