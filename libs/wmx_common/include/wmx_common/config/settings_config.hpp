// The settings record `Config2`: the chosen rendezvous server, the NAT type, the server-list
// serial, the unlock PIN, the sealed trusted-device list, the proxy record and the settings
// options, kept in the file "<app>2.toml".
//
// `SettingsRecord` holds one `Config2` (`CONFIG2`), loaded from the file on first use and handed
// whole to its file's writer (record_writer.hpp) after every change while the write lock is held.
// In memory the unlock PIN and the proxy password are plain text; the file holds them in the "00"
// form (at most 128 characters; a longer value is written as the empty text). The trusted-device
// list stays sealed in both. A load that finds either of the two in plain text seals it into the
// file at once. Log target: "wmx_common::config".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "wmx_common/config/held_record.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/record_writer.hpp"
#include "wmx_common/config/stored_secrets.hpp"

namespace wmx_common::config {

// The longest unlock PIN or proxy password, in characters, that the file can hold sealed.
inline constexpr std::size_t kMaxSealedSettingLength = 128;

// The proxy record.
struct Socks5Server {
    std::string proxy;  // the proxy address
    std::string username;
    std::string password;  // plain in memory, sealed in the file

    bool operator==(const Socks5Server&) const = default;
};

struct Config2 {
    std::string rendezvous_server;
    std::int32_t nat_type = 0;
    std::int32_t serial = 0;
    std::string unlock_pin;
    std::string trusted_devices;
    std::optional<Socks5Server> socks;
    StringMap options;

    bool operator==(const Config2&) const = default;
};

// `read(f)` runs `f(const Config2&)` under the read lock; `write(f)` runs `f(Config2&)` under the
// write lock, and `f` calls `store` when it changed the record.
class SettingsRecord : public OptionsRecord<Config2> {
  public:
    // `trusted_devices_replaced` runs under the write lock whenever `set` changes the sealed
    // trusted-device list, so the list's cache stops serving the list it replaced.
    SettingsRecord(RecordFiles& files, password_security::StoredSecrets& secrets,
                   std::function<void()> trusted_devices_replaced);
    SettingsRecord(const SettingsRecord&) = delete;
    SettingsRecord& operator=(const SettingsRecord&) = delete;

    // The record in the file (defaults when there is none or it is unusable), sealed fields
    // opened; a plain PIN or proxy password found in the file is sealed into it at once.
    Config2 load();
    // Writes a copy of the record with the PIN and the proxy password sealed, through the
    // record's writer (record_writer.hpp); a failure is only logged.
    void store(const Config2& record);
    // Blocks until every store so far is complete.
    void drain_writes() { writer_.drain(); }
    Config2 get();
    // Replaces the held record and stores it, unless it is equal to the given one.
    void set(Config2 record);

    template <class T>
    T get_field(T Config2::*field) {
        return read([&](const Config2& r) { return r.*field; });
    }
    // Sets one field and stores the record, unless the field holds that value already.
    template <class T>
    void set_field(T Config2::*field, T value) {
        write([&](Config2& r) {
            if (r.*field == value) {
                return;
            }
            r.*field = std::move(value);
            store(r);
        });
    }

  private:
    RecordFiles& files_;
    password_security::StoredSecrets& secrets_;
    std::function<void()> trusted_devices_replaced_;
    RecordWriter writer_;
};

}  // namespace wmx_common::config
