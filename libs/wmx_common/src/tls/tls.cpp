// The per-host TLS memory (being built: a minimal form until the TLS stacks land).
#include "wmx_common/tls/tls.hpp"

#include <map>
#include <mutex>
#include <string>

#include "wmx_common/config/config_store.hpp"

namespace wmx_common {
namespace {

std::mutex cache_mutex;
std::map<std::string, std::pair<TlsType, std::uint8_t>, std::less<>> cache;

bool plain(std::string_view url) {
    return url.starts_with("ws://") || url.starts_with("http://");
}

std::string key(std::string_view url) {
    const auto scheme = url.find("://");
    auto rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    const auto at = rest.rfind('@');
    if (at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    return std::string(rest.substr(0, rest.find_first_of("/?")));
}

}  // namespace

std::string_view tls_type_text(TlsType type) {
    switch (type) {
        case TlsType::Plain:
            return "Plain";
        case TlsType::NativeTls:
            return "NativeTls";
        case TlsType::PortableTls:
            return "PortableTls";
    }
    return "Plain";
}

std::optional<TlsType> cached_tls_type(std::string_view url) {
    if (plain(url)) {
        return TlsType::Plain;
    }
    std::lock_guard lock(cache_mutex);
    const auto found = cache.find(key(url));
    if (found == cache.end()) {
        return std::nullopt;
    }
    return found->second.first;
}

std::uint8_t cached_accept_invalid(std::string_view url, config::ConfigStore& store) {
    if (store.options().get_option("allow-insecure-tls-fallback") != "Y" || plain(url)) {
        return 0;
    }
    std::lock_guard lock(cache_mutex);
    const auto found = cache.find(key(url));
    return found == cache.end() ? 2 : found->second.second;
}

void remember_tls_choice(std::string_view url, TlsType type, std::uint8_t accept) {
    if (!plain(url)) {
        std::lock_guard lock(cache_mutex);
        cache[key(url)] = {type, accept};
    }
}

void reset_tls_caches() {
    std::lock_guard lock(cache_mutex);
    cache.clear();
}

}  // namespace wmx_common
