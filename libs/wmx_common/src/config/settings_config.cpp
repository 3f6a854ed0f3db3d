// The settings record's load (opening the sealed PIN and proxy password), its store (sealing
// them into a copy) and the whole-record exchange `get` and `set`.
#include "wmx_common/config/settings_config.hpp"

namespace wmx_common::config {
namespace {

constexpr std::string_view kSuffix = "2";

}  // namespace

SettingsRecord::SettingsRecord(RecordFiles& files, password_security::StoredSecrets& secrets,
                               std::function<void()> trusted_devices_replaced)
    : OptionsRecord([this] { return load(); }),
      files_(files),
      secrets_(secrets),
      trusted_devices_replaced_(std::move(trusted_devices_replaced)),
      writer_(files, std::string(kSuffix)) {}

Config2 SettingsRecord::load() {
    Config2 record = files_.load_config_file<Config2>(kSuffix);
    bool store_needed = false;
    if (record.socks) {
        auto password = secrets_.decrypt_stored_secret(record.socks->password);
        record.socks->password = std::move(password.text);
        store_needed = password.store_needed;
    }
    auto pin = secrets_.decrypt_stored_secret(record.unlock_pin);
    record.unlock_pin = std::move(pin.text);
    store_needed = store_needed || pin.store_needed;
    // The only write a load makes: it seals a value found in plain text.
    if (store_needed) {
        store(record);
    }
    return record;
}

// The sealing and the text are made on the writer's thread, from a copy taken now.
void SettingsRecord::store(const Config2& record) {
    writer_.store([this, copy = record]() mutable {
        if (copy.socks) {
            copy.socks->password =
                secrets_.encrypt_stored_secret(copy.socks->password, kMaxSealedSettingLength);
        }
        copy.unlock_pin = secrets_.encrypt_stored_secret(copy.unlock_pin, kMaxSealedSettingLength);
        return files_.config_text(copy);
    });
}

Config2 SettingsRecord::get() {
    return read([](const Config2& r) { return r; });
}

void SettingsRecord::set(Config2 record) {
    write([&](Config2& held) {
        if (held == record) {
            return;
        }
        const bool trusted_changed = held.trusted_devices != record.trusted_devices;
        held = std::move(record);
        store(held);
        if (trusted_changed && trusted_devices_replaced_) {
            trusted_devices_replaced_();
        }
    });
}

}  // namespace wmx_common::config
