// The operations of `Config2`, `LocalConfig` and `Config` on settings, options, servers, proxy,
// trusted devices and passwords that act on the service's process-wide store.
#include "wmx_common/config/config_store.hpp"

namespace wmx_common::config {
namespace {

ConfigStore& global_store() {
    return ConfigStore::global();
}

}  // namespace

Config2 Config2::load() {
    return global_store().settings_record().load();
}
void Config2::store() const {
    global_store().settings_record().store(*this);
}
Config2 Config2::get() {
    return global_store().settings_record().get();
}
void Config2::set(Config2 record) {
    global_store().settings_record().set(std::move(record));
}

LocalConfig LocalConfig::load() {
    return global_store().local_record().load();
}
void LocalConfig::store() const {
    global_store().local_record().store(*this);
}
std::string LocalConfig::get_option(const std::string& key) {
    return global_store().options().get_local_option(key);
}
void LocalConfig::set_option(const std::string& key, std::string value) {
    global_store().options().set_local_option(key, std::move(value));
}

std::string Config::get_option(const std::string& key) {
    return global_store().options().get_option(key);
}
void Config::set_option(const std::string& key, std::string value) {
    global_store().options().set_option(key, std::move(value));
}
StringMap Config::get_options() {
    return global_store().options().get_options();
}
void Config::set_options(StringMap options) {
    global_store().options().set_options(std::move(options));
}

std::vector<std::string> Config::get_rendezvous_servers() {
    return global_store().rendezvous().get_rendezvous_servers();
}
std::string Config::get_rendezvous_server() {
    return global_store().rendezvous().get_rendezvous_server();
}
void Config::update_server_latency(const std::string& server, std::int64_t latency) {
    global_store().rendezvous().update_server_latency(server, latency);
}
void Config::reset_server_latencies() {
    global_store().rendezvous().reset_server_latencies();
}
std::int64_t Config::get_online_state() {
    return global_store().rendezvous().get_online_state();
}
std::int32_t Config::get_nat_type() {
    return global_store().rendezvous().get_nat_type();
}
void Config::set_nat_type(std::int32_t nat_type) {
    global_store().rendezvous().set_nat_type(nat_type);
}
std::int32_t Config::get_serial() {
    return global_store().rendezvous().get_serial();
}
void Config::set_serial(std::int32_t serial) {
    global_store().rendezvous().set_serial(serial);
}

std::optional<Socks5Server> Config::get_socks() {
    return global_store().proxy().get_socks();
}
void Config::set_socks(std::optional<Socks5Server> socks) {
    global_store().proxy().set_socks(std::move(socks));
}

std::vector<TrustedDevice> Config::get_trusted_devices() {
    return global_store().trusted_devices().get_trusted_devices();
}
void Config::set_trusted_devices(std::vector<TrustedDevice> devices) {
    global_store().trusted_devices().set_trusted_devices(std::move(devices));
}
void Config::remove_trusted_devices(const std::vector<Bytes>& hwids) {
    global_store().trusted_devices().remove_trusted_devices(hwids);
}
std::string Config::get_trusted_devices_json() {
    return global_store().trusted_devices().get_trusted_devices_json();
}

bool Config::has_permanent_password() {
    return global_store().passwords().has_permanent_password();
}
bool Config::is_permanent_password_preset() {
    return global_store().passwords().is_permanent_password_preset();
}
void Config::set_permanent_password(const std::string& password) {
    global_store().passwords().set_permanent_password(password);
}
std::pair<std::string, std::string> Config::get_permanent_password_storage_and_salt() {
    return global_store().passwords().get_permanent_password_storage_and_salt();
}
std::string Config::get_salt() {
    return global_store().passwords().get_salt();
}
void Config::set_salt(const std::string& salt) {
    global_store().passwords().set_salt(salt);
}
std::string Config::get_unlock_pin() {
    return global_store().passwords().get_unlock_pin();
}
void Config::set_unlock_pin(const std::string& pin) {
    global_store().passwords().set_unlock_pin(pin);
}

bool permanent_password_change_disabled() {
    return global_store().passwords().permanent_password_change_disabled();
}
bool unlock_pin_disabled() {
    return global_store().passwords().unlock_pin_disabled();
}
bool hide_cm_allowed() {
    return global_store().passwords().hide_cm_allowed();
}
std::string get_temporary_password() {
    return global_store().passwords().get_temporary_password();
}
void update_temporary_password() {
    global_store().passwords().update_temporary_password();
}
std::string generate_temporary_password() {
    return global_store().passwords().generate_temporary_password();
}

}  // namespace wmx_common::config
