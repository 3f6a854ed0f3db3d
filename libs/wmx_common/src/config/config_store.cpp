// The wiring of one configuration store, the service's process-wide store and the operations
// of `Config` on the device record that act on it.
#include "wmx_common/config/config_store.hpp"

namespace wmx_common::config {

ConfigStore::ConfigStore(platform::System& system, platform::FileSystem& fs)
    : files_(system, fs, names_),
      machine_(system, device_),
      secrets_(machine_, device_),
      settings_record_(files_, secrets_, [this] { trusted_devices_.mark_not_loaded(); }),
      local_record_(files_),
      options_(settings_, settings_record_, local_record_),
      rendezvous_(options_, settings_record_),
      proxy_(settings_, settings_record_),
      trusted_devices_(system, settings_record_, secrets_),
      passwords_(device_, settings_, options_, settings_record_, trusted_devices_),
      device_(system, files_, settings_, secrets_) {}

ConfigStore& ConfigStore::global() {
    static auto* store = new ConfigStore(platform::real_system(), platform::real_file_system());
    return *store;
}

namespace {

DeviceRecord& device() {
    return ConfigStore::global().device();
}

}  // namespace

Config Config::load() {
    return device().load();
}
void Config::store() const {
    device().store(*this);
}
bool Config::encode_permanent_password(Config& record) {
    return device().encode_permanent_password(record);
}
std::string Config::get_id() {
    return device().get_id();
}
void Config::set_id(std::string id) {
    device().set_id(std::move(id));
}
bool Config::get_key_confirmed() {
    return device().get_key_confirmed();
}
void Config::set_key_confirmed(bool confirmed) {
    device().set_key_confirmed(confirmed);
}
Config Config::get_config() {
    return device().get_config();
}
bool Config::set_config(Config record) {
    return device().set_config(std::move(record));
}
std::optional<std::string> Config::generate_id() {
    return device().generate_id();
}
KeyPair Config::get_key_pair() {
    return device().get_key_pair();
}
void Config::store_key_pair(KeyPair pair) {
    device().store_key_pair(std::move(pair));
}

std::filesystem::path Config::file_path(std::string_view suffix) {
    return ConfigStore::global().files().file_path(suffix);
}

std::filesystem::path Config::log_path() {
    return ConfigStore::global().files().log_path();
}

std::string Config::ipc_path(std::string_view postfix) {
    return ConfigStore::global().files().ipc_path(postfix);
}

std::optional<std::string> get_auto_id() {
    return device().get_auto_id();
}

}  // namespace wmx_common::config
