// The device record `Config`: the device ID, the Ed25519 key pair, the stored permanent-password
// verifier with its salt, and the key confirmations.
//
// `DeviceRecord` keeps one `Config` (`CONFIG`, built from the file on first use) and the key-pair
// cache (`KEY_PAIR_CACHE`), and writes the whole record to its file after every change. On disk
// the ID exists only sealed (`enc_id`) and the password only as its "01" verifier. The static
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

struct Socks5Server;
struct TrustedDevice;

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

    // The operations below act on the service's process-wide store.
    static Config load();
    void store() const;
    static bool encode_permanent_password(Config& record);
    static std::string get_id();
    static void set_id(std::string id);
    static bool get_key_confirmed();
    static void set_key_confirmed(bool confirmed);
    static Config get_config();
    static bool set_config(Config record);
    static std::optional<std::string> generate_id();
    static KeyPair get_key_pair();
    static void store_key_pair(KeyPair pair);
    static std::filesystem::path file_path(std::string_view suffix);
    static std::filesystem::path log_path();
    static std::string ipc_path(std::string_view postfix);

    // Settings options (options.hpp).
    static std::string get_option(const std::string& key);
    static void set_option(const std::string& key, std::string value);
    static StringMap get_options();
    static void set_options(StringMap options);

    // Rendezvous servers, NAT type, serial and latencies (rendezvous.hpp).
    static std::vector<std::string> get_rendezvous_servers();
    static std::string get_rendezvous_server();
    static void update_server_latency(const std::string& server, std::int64_t latency);
    static void reset_server_latencies();
    static std::int64_t get_online_state();
    static std::int32_t get_nat_type();
    static void set_nat_type(std::int32_t nat_type);
    static std::int32_t get_serial();
    static void set_serial(std::int32_t serial);

    // Proxy setting (proxy.hpp).
    static std::optional<Socks5Server> get_socks();
    static void set_socks(std::optional<Socks5Server> socks);

    // Trusted devices (trusted_devices.hpp).
    static std::vector<TrustedDevice> get_trusted_devices();
    static void set_trusted_devices(std::vector<TrustedDevice> devices);
    static void remove_trusted_devices(const std::vector<Bytes>& hwids);
    static std::string get_trusted_devices_json();

    // Passwords, salt and unlock PIN (passwords.hpp).
    static bool has_permanent_password();
    static bool is_permanent_password_preset();
    static void set_permanent_password(const std::string& password);
    static std::pair<std::string, std::string> get_permanent_password_storage_and_salt();
    static std::string get_salt();
    static void set_salt(const std::string& salt);
    static std::string get_unlock_pin();
    static void set_unlock_pin(const std::string& pin);
};

// The number form of the device ID from the service's MAC address.
std::optional<std::string> get_auto_id();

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
    // Refuses (with an error line) an ID that the file cannot keep.
    void set_id(std::string id);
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
