// The trusted-device cache and the operations that read, store and remove trusted devices.
#include "wmx_common/config/trusted_devices.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/log.hpp"

namespace wmx_common::config {

// Keeps the trusted devices as sealed JSON in one settings field, with an in-memory copy guarded
// by cache_mutex_. A read uses the loaded copy, or else opens and parses the field, drops entries
// past the age limit and fills the cache. A write seals the list, then stores the record and
// replaces the cache within one settings write. Writes and invalidations raise generation_, which
// tells a slower reader that its list is outdated.
bool trusted_device_expired(std::int64_t time, std::int64_t now_ms) {
    // now_ms is never negative, so the subtraction cannot overflow where `time + max` could.
    return time < now_ms - kTrustedDeviceMaxAgeMs;
}

TrustedDevices::TrustedDevices(platform::System& system, SettingsRecord& settings,
                               password_security::StoredSecrets& secrets)
    : system_(system), settings_(settings), secrets_(secrets) {}

// Whole milliseconds since the epoch, truncated; 0 while the clock reads before the epoch.
std::int64_t TrustedDevices::now_ms() {
    const auto since = system_.now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return std::max<std::int64_t>(ms, 0);
}

// The result tells get_trusted_devices whether the stored list needs rewriting.
bool TrustedDevices::drop_expired(TrustedDeviceList& devices) {
    const auto removed = std::erase_if(devices, [this](const TrustedDevice& d) {
        return trusted_device_expired(d.time, now_ms());
    });
    return removed != 0;
}

TrustedDeviceList TrustedDevices::get_trusted_devices() {
    std::uint64_t generation = 0;
    {
        std::shared_lock lock(cache_mutex_);
        if (loaded_) {
            return cached_;
        }
        // Taken under the same lock as the loaded_ test and before the field is read, so a later
        // change to the cache is noticed.
        generation = generation_;
    }
    const std::string sealed = settings_.get_field(&Config2::trusted_devices);
    const auto opened = secrets_.decrypt_stored_secret(sealed);
    // Nothing is cached here, so the next call tries to open the field again.
    if (!opened.decrypted) {
        return {};
    }
    auto devices = trusted_devices_from_json(opened.text);
    // Text that opens but does not parse counts as an empty list, and that result is cached.
    TrustedDeviceList list = devices.ok() ? std::move(devices.value()) : TrustedDeviceList{};
    if (drop_expired(list)) {
        // A successful store fills the cache and raises generation_, so the fill_cache call below
        // then does nothing. If the store is refused, that call caches the shortened list.
        set_trusted_devices(list);
    }
    fill_cache(list, generation);
    return list;
}

void TrustedDevices::fill_cache(const TrustedDeviceList& devices, std::uint64_t seen_generation) {
    std::unique_lock lock(cache_mutex_);
    // A reader that saw 4 while a writer moved on to 5 must not overwrite the newer list.
    if (generation_ != seen_generation) {
        return;
    }
    cached_ = devices;
    loaded_ = true;
}

void TrustedDevices::set_trusted_devices(TrustedDeviceList devices) {
    drop_expired(devices);
    auto json = trusted_devices_to_json(devices);
    if (!json.ok()) {
        LOG_ERROR(kLogTarget, "Failed to write trusted devices: {}", json.error().text);
        return;
    }
    // This limit is in bytes, and a text never has more characters than bytes, so the character
    // limit in encrypt_stored_secret cannot turn the list into an empty text.
    if (json->size() > kMaxTrustedDevicesJson) {
        LOG_ERROR(kLogTarget, "Trusted devices too large: {}", json->size());
        return;
    }
    std::string sealed = secrets_.encrypt_stored_secret(*json, kMaxTrustedDevicesJson);
    settings_.write([&](Config2& r) {
        r.trusted_devices = std::move(sealed);
        settings_.store(r);
        // The cache lock nests inside the settings write, so keep settings_ calls out of code that
        // holds cache_mutex_.
        std::unique_lock lock(cache_mutex_);
        cached_ = std::move(devices);
        loaded_ = true;
        ++generation_;
    });
}

void TrustedDevices::remove_trusted_devices(const std::vector<Bytes>& hwids) {
    TrustedDeviceList devices = get_trusted_devices();
    std::erase_if(devices, [&](const TrustedDevice& d) {
        return std::find(hwids.begin(), hwids.end(), d.hwid) != hwids.end();
    });
    set_trusted_devices(std::move(devices));
}

std::string TrustedDevices::get_trusted_devices_json() {
    auto json = trusted_devices_to_json(get_trusted_devices());
    // A failed conversion gives an empty text, while an empty list gives "[]".
    return json.ok() ? std::move(json.value()) : std::string();
}

void TrustedDevices::mark_not_loaded() {
    std::unique_lock lock(cache_mutex_);
    cached_.clear();
    loaded_ = false;
    // Stops a read already under way from filling the cache with the old list.
    ++generation_;
}

}  // namespace wmx_common::config
