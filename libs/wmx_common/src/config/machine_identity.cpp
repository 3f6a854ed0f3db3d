// Machine identity with its one-time start-up retries and its rate-limited error line.
#include "wmx_common/config/machine_identity.hpp"

#include "platform/log.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common {
namespace {

// Supplies the machine uid as bytes, falling back to the device public key. The first
// get_machine_uid() call runs the start-up retries once while concurrent callers wait; later calls
// make a single attempt each until a uid is known. The first uid remembered stays in force.
constexpr std::string_view kTarget = "wmx_common";

}  // namespace

MachineIdentity::MachineIdentity(platform::System& system, DeviceKeys& keys)
    : system_(system), keys_(keys) {}

void MachineIdentity::remember(const std::string& uid) {
    std::lock_guard lock(mutex_);
    if (!uid_) {
        uid_ = uid;
    }
}

std::optional<std::string> MachineIdentity::known() const {
    std::lock_guard lock(mutex_);
    return uid_;
}

void MachineIdentity::init_machine_uid() {
    auto user = system_.user_name();
    std::string name = user.ok() && config::is_valid_utf8(*user) ? *user : "Unknown";
    // A trailing NUL would make the name differ from "root" and halve the attempts.
    while (!name.empty() && name.back() == '\0') {
        name.pop_back();
    }
    // With 50 ms after each failure, root sleeps up to 16 * 50 = 800 ms in total and others 400
    // ms.
    const int attempts = name == "root" ? 16 : 8;
    for (int i = 0; i < attempts; ++i) {
        auto uuid = system_.machine_uuid();
        if (uuid.ok()) {
            remember(*uuid);
            return;
        }
        LOG_ERROR(kTarget, "Failed to get machine uid in macOS retry #{}: {}", i,
                  uuid.error().text);
        system_.sleep_for(std::chrono::milliseconds(50));
    }
}

void MachineIdentity::log_failure(const std::string& error) {
    int count = error_count_.load();
    while (count < kMaxErrorLines) {
        // A failed exchange reloads count, so the limit is checked again before the next try.
        if (error_count_.compare_exchange_weak(count, count + 1)) {
            LOG_ERROR(kTarget, "Failed to get machine uid: {}", error);
            return;
        }
    }
}

Bytes MachineIdentity::get_machine_uid() {
    std::call_once(init_once_, [this] { init_machine_uid(); });
    if (auto uid = known()) {
        return Bytes(uid->begin(), uid->end());
    }
    auto uuid = system_.machine_uuid();
    if (uuid.ok()) {
        remember(*uuid);
        // Read back because another thread may have remembered its uid first, and that one counts.
        const auto uid = known();
        return Bytes(uid->begin(), uid->end());
    }
    log_failure(uuid.error().text);
    // The fallback is not remembered, so a later call can still return the real uid.
    return keys_.key_pair_public_key();
}

}  // namespace wmx_common
