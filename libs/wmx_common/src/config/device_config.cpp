// The device record: its load and store, the start-up check of the ID, and the setters of
// `CONFIG`, each of which stores the whole record while it holds the write lock.
#include <fmt/format.h>

#include "platform/log.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

namespace ps = password_security;

}  // namespace

std::string Config::debug_form() const {
    std::string flags;
    for (const auto& [name, flag] : keys_confirmed) {
        flags += fmt::format("{}{}: {}", flags.empty() ? "" : ", ", debug_quoted(name), flag);
    }
    return fmt::format("Config {{ id: {}, key_confirmed: {}, keys_confirmed: {{{}}} }}",
                       debug_quoted(id), key_confirmed, flags);
}

DeviceRecord::DeviceRecord(platform::System& system, RecordFiles& files,
                           const SettingsMaps& settings, ps::StoredSecrets& secrets)
    : system_(system), files_(files), settings_(settings), secrets_(secrets) {}

DeviceRecord::~DeviceRecord() {
    wait_for_key_pair_stores();
}

Config DeviceRecord::load() {
    Config record = files_.load_config_file<Config>("");
    LOG_TRACE(kLogTarget, "{}", record.debug_form());
    return record;
}

void DeviceRecord::store(const Config& record) {
    Config copy = record;
    encode_permanent_password(copy);
    copy.enc_id = secrets_.encrypt_stored_secret(copy.id, kMaxIdLength);
    copy.id.clear();
    files_.store_config_file(copy, "");
}

bool DeviceRecord::encode_permanent_password(Config& record) {
    const std::string& stored = record.password;
    if (stored.empty() || ps::is_password_verifier(stored)) {
        return false;
    }
    std::string plain = stored;
    if (stored.size() >= 2 && stored.compare(0, 2, "00") == 0) {
        auto opened = secrets_.decrypt_stored_secret(stored);
        if (opened.decrypted) {
            plain = std::move(opened.text);
        } else if (!opened.store_needed) {
            LOG_ERROR(kLogTarget,
                      "Permanent password storage could not be decrypted; preserving it");
            return false;
        }
    }
    if (record.salt.empty()) {
        record.salt = ps::random_string(ps::kSaltLength, ps::kSaltTable);
    }
    record.password = ps::password_verifier(plain, record.salt);
    return true;
}

std::optional<std::string> DeviceRecord::generate_id_with_retries() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (auto id = generate_id()) {
            return id;
        }
        LOG_ERROR(kLogTarget, "Failed to generate new id");
    }
    return std::nullopt;
}

Config DeviceRecord::init_config() {
    Config record = load();
    const bool password_changed = encode_permanent_password(record);
    auto opened = secrets_.decrypt_stored_secret(record.enc_id);
    if (opened.decrypted) {
        record.id = std::move(opened.text);
        if (password_changed) {
            store(record);
        }
        return record;
    }
    // A file that holds the ID in clear: keep it and move it into `enc_id` at once.
    if (!record.id.empty() && record.enc_id.empty() &&
        !secrets_.decrypt_stored_secret(record.id).decrypted) {
        store(record);
        return record;
    }
    LOG_WARN(kLogTarget, "ID is invalid, generating new one");
    if (auto id = generate_id_with_retries()) {
        record.id = std::move(*id);
        store(record);
    } else if (password_changed) {
        store(record);
    }
    return record;
}

void DeviceRecord::ensure_config() {
    std::call_once(init_once_, [this] { config_ = init_config(); });
}

std::string DeviceRecord::get_id() {
    ensure_config();
    std::string id;
    {
        std::shared_lock lock(mutex_);
        id = config_.id;
    }
    if (!id.empty()) {
        return id;
    }
    auto generated = generate_id();
    if (!generated) {
        return {};
    }
    std::unique_lock lock(mutex_);
    return set_id_locked(*generated) ? *generated : config_.id;
}

bool DeviceRecord::set_id(std::string id) {
    ensure_config();
    std::unique_lock lock(mutex_);
    return set_id_locked(std::move(id));
}

// An ID the file cannot keep (too long for `enc_id`, or one that already looks sealed and would
// not open at the next start) is refused rather than held in memory only to be lost at restart.
bool DeviceRecord::set_id_locked(std::string id) {
    if (id == config_.id) {
        return true;
    }
    if (utf8_char_count(id) > kMaxIdLength || ps::has_sealed_form(id)) {
        LOG_ERROR(kLogTarget, "Refusing to set an id of {} characters that cannot be stored",
                  utf8_char_count(id));
        return false;
    }
    config_.id = std::move(id);
    store(config_);
    return true;
}

bool DeviceRecord::get_key_confirmed() {
    ensure_config();
    std::shared_lock lock(mutex_);
    return config_.key_confirmed;
}

void DeviceRecord::set_key_confirmed(bool confirmed) {
    ensure_config();
    std::unique_lock lock(mutex_);
    if (config_.key_confirmed == confirmed) {
        return;
    }
    config_.key_confirmed = confirmed;
    if (!confirmed) {
        config_.keys_confirmed.clear();
    }
    store(config_);
}

Config DeviceRecord::get_config() {
    ensure_config();
    std::shared_lock lock(mutex_);
    return config_;
}

bool DeviceRecord::set_config(Config record) {
    ensure_config();
    // The record kept in memory holds the password in the form the file gets, so no query ever
    // returns a plain password and memory and file agree.
    encode_permanent_password(record);
    KeyPair pair;
    {
        std::unique_lock lock(mutex_);
        if (record == config_) {
            return false;
        }
        config_ = std::move(record);
        store(config_);
        pair = config_.key_pair;
    }
    std::lock_guard cache_lock(cache_mutex_);
    if (cache_ && *cache_ != pair) {
        cache_.reset();
        LOG_INFO(kLogTarget, "key pair cache invalidated");
    }
    return true;
}

std::pair<std::string, std::string> DeviceRecord::permanent_password_storage_and_salt() {
    ensure_config();
    std::shared_lock lock(mutex_);
    return {config_.password, config_.salt};
}

void DeviceRecord::edit(const std::function<bool(Config&)>& change,
                        const std::function<void()>& after_store) {
    ensure_config();
    std::unique_lock lock(mutex_);
    if (!change(config_)) {
        return;
    }
    store(config_);
    if (after_store) {
        after_store();
    }
}

}  // namespace wmx_common::config
