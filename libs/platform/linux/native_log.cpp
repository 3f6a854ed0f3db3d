// The console log of the native parts on Linux: standard error, one write(2) per line.
#include "platform/native_log.hpp"

#include <unistd.h>

#include <string>

namespace platform {

namespace {

class StandardErrorLog final : public NativeLog {
  public:
    void write(std::string_view line) override {
        std::string text(line);
        text += '\n';
        (void)!::write(STDERR_FILENO, text.data(), text.size());
    }
};

}  // namespace

NativeLog& standard_error_log() {
    static auto* log = new StandardErrorLog();
    return *log;
}

}  // namespace platform
