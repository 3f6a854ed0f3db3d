// The device record `Config`: the device ID, the Ed25519 key pair, the stored permanent-password
// verifier with its salt, and the key confirmations.
//
// `DeviceRecord` keeps one `Config` (`CONFIG`, built from the file on first use) and the key-pair
// cache (`KEY_PAIR_CACHE`), and writes the whole record to its file after every change. On disk
// the ID exists only sealed (`enc_id`) and the password only as its "01" verifier. The few static
// members of `Config` act on the service's process-wide store. Log target: "wmx_common::config".
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "wmx_common/config/machine_identity.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/stored_secrets.hpp"

namespace wmx_common::config {

// The longest device ID, in characters, that the sealed `enc_id` can hold.
inline constexpr std::size_t kMaxIdLength = 128;

struct KeyPair {
    Bytes secret_key;  // 64 bytes when generated: seed, then public key
    Bytes public_key;  // 32 bytes when generated

    bool operator==(const KeyPair&) const = default;
};

struct Config {
    std::string id;  // in clear, memory only
    std::string enc_id;
    std::string password;
    std::string salt;
    KeyPair key_pair;
    bool key_confirmed = false;
    std::map<std::string, bool> keys_confirmed;

    bool operator==(const Config&) const = default;

    // "Config { id: \"..\", key_confirmed: .., keys_confirmed: {..} }"
    std::string debug_form() const;

    // These act on the service's process-wide store.
    static std::filesystem::path log_path();
    static std::string ipc_path(std::string_view postfix);
    static std::size_t remove_stale_temporaries();
    static StringMap get_options();
};

// The number form of a MAC address: ((m2 & 0x1F) << 24) | m3 << 16 | m4 << 8 | m5.
std::uint32_t auto_id_number(const platform::MacAddress& mac);

class DeviceRecord final : public DeviceKeys {
  public:
    DeviceRecord(platform::System& system, RecordFiles& files, const SettingsMaps& settings,
                 password_security::StoredSecrets& secrets);
    // Waits for key-pair stores still running.
    ~DeviceRecord() override;
    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // The record in the file (defaults when there is none or it is unusable).
    Config load();
    // Writes a copy of the record: password as its verifier, ID sealed into `enc_id`.
    void store(const Config& record);
    bool encode_permanent_password(Config& record);

    std::string get_id();
    // Refuses (with an error line) an ID that the file cannot keep; true when the record holds
    // the ID afterwards.
    bool set_id(std::string id);
    bool get_key_confirmed();
    void set_key_confirmed(bool confirmed);
    Config get_config();
    bool set_config(Config record);
    std::optional<std::string> generate_id();
    std::optional<std::string> get_auto_id();
    // The stored permanent-password form and the salt, under one read lock.
    std::pair<std::string, std::string> permanent_password_storage_and_salt();
    // Runs `change` on the held record under the write lock. When it returns true the record is
    // stored and then `after_store` runs, both while the lock is still held.
    void edit(const std::function<bool(Config&)>& change,
              const std::function<void()>& after_store = {});
    KeyPair get_key_pair();
    void store_key_pair(KeyPair pair);
    // Blocks until every key-pair store started so far has ended.
    void wait_for_key_pair_stores();

    Bytes key_pair_public_key() override;
    std::optional<Bytes> cached_or_stored_public_key() override;

  private:
    Config init_config();
    void ensure_config();
    bool set_id_locked(std::string id);
    std::optional<std::string> generate_id_with_retries();
    void start_key_pair_store(KeyPair pair);

    platform::System& system_;
    RecordFiles& files_;
    const SettingsMaps& settings_;
    password_security::StoredSecrets& secrets_;

    std::once_flag init_once_;
    std::shared_mutex mutex_;  // CONFIG
    Config config_;

    std::mutex cache_mutex_;  // KEY_PAIR_CACHE
    std::optional<KeyPair> cache_;

    std::mutex stores_mutex_;
    std::condition_variable stores_done_;
    int running_stores_ = 0;
};

}  // namespace wmx_common::config
