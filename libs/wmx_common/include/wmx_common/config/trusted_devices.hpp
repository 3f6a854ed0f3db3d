// The trusted devices: devices known by their hardware identifier, each trusted at a time and
// expiring 90 days after it.
//
// The list is stored in `Config2.trusted_devices` as its JSON text in the "00" sealed form. The
// JSON is written compactly, members in the order hwid, time, id, name, platform; read back,
// each element may also be an array of those five values, members may come in any order, and
// "hwid" may be a string whose bytes are the identifier. `TrustedDevices` keeps the decoded list
// in a cache (`TRUSTED_DEVICES_CACHE`) once the stored field has opened, and refreshes it on
// every set; a whole-record `SettingsRecord::set` that replaces the field empties it again. Lock
// order: `CONFIG`, then `CONFIG2`, then the cache. Log target: "wmx_common::config".
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/system.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/config/stored_secrets.hpp"

namespace wmx_common::config {

// 90 days in milliseconds.
inline constexpr std::int64_t kTrustedDeviceMaxAgeMs = 7'776'000'000;
// The longest JSON text of a list that is stored.
inline constexpr std::size_t kMaxTrustedDevicesJson = 1'048'576;

struct TrustedDevice {
    Bytes hwid;
    std::int64_t time = 0;  // milliseconds since the Unix epoch at which it was trusted
    std::string id;
    std::string name;
    std::string platform;

    bool operator==(const TrustedDevice&) const = default;
};

using TrustedDeviceList = std::vector<TrustedDevice>;

// The compact JSON text of the list; fails only for a text that is not valid UTF-8.
platform::Result<std::string> trusted_devices_to_json(const TrustedDeviceList& devices);
// The list a JSON text holds; any fault fails the whole list.
platform::Result<TrustedDeviceList> trusted_devices_from_json(std::string_view text);

// Whether an entry trusted at `time` has expired at `now_ms`: it is more than 90 days old.
// Computed without overflow, so an entry far in the future stays.
bool trusted_device_expired(std::int64_t time, std::int64_t now_ms);

class TrustedDevices {
  public:
    TrustedDevices(platform::System& system, SettingsRecord& settings,
                   password_security::StoredSecrets& secrets);

    // A copy of the list, expired entries dropped (and the shorter list stored) when it is read
    // from the record.
    TrustedDeviceList get_trusted_devices();
    // Stores the list without its expired entries, unless its JSON is too large.
    void set_trusted_devices(TrustedDeviceList devices);
    // Stores the list without the entries of these identifiers (also when none matches).
    void remove_trusted_devices(const std::vector<Bytes>& hwids);
    // The JSON text of the list; "" when it cannot be written.
    std::string get_trusted_devices_json();

    // Makes the next read open the stored field again. Called under the `CONFIG2` write lock.
    void mark_not_loaded();

  private:
    std::int64_t now_ms();
    // Removes expired entries; true when any was removed.
    bool drop_expired(TrustedDeviceList& devices);
    void fill_cache(const TrustedDeviceList& devices, std::uint64_t seen_generation);

    platform::System& system_;
    SettingsRecord& settings_;
    password_security::StoredSecrets& secrets_;

    std::shared_mutex cache_mutex_;  // TRUSTED_DEVICES_CACHE
    TrustedDeviceList cached_;
    bool loaded_ = false;
    // Counts every change of the cache by a set or a replaced record, so a read that decoded
    // the field before such a change does not put its older list into the cache.
    std::uint64_t generation_ = 0;
};

}  // namespace wmx_common::config
