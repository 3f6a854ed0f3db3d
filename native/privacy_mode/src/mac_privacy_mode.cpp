// The process-wide native privacy mode and its exported C entry.
#include "native_privacy_mode/mac_privacy_mode.h"

#include "native_privacy_mode/native_privacy_mode.hpp"

namespace native_privacy_mode {

NativePrivacyMode& process_instance() {
    static auto* instance =
        new NativePrivacyMode(platform::frameworks(), NativePrivacyMode::CallbackData::null);
    return *instance;
}

}  // namespace native_privacy_mode

extern "C" bool MacSetPrivacyMode(bool on) {
    return native_privacy_mode::process_instance().set_privacy_mode(on);
}
