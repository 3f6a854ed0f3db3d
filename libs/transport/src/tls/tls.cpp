// The per-host TLS caches: two maps, each behind its own reader-writer lock, looked up by the
// host slice of the URL without copying it.
#include "transport/tls/tls.hpp"

#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace transport {
namespace {

struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
        return std::hash<std::string_view>()(key);
    }
};

// One map under one lock; every operation holds the lock for itself alone.
template <class Value>
class HostCache {
  public:
    std::optional<Value> find(std::string_view key) const {
        std::shared_lock lock(mutex_);
        const auto it = map_.find(key);
        if (it == map_.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    void put(std::string_view key, Value value) {
        std::unique_lock lock(mutex_);
        const auto it = map_.find(key);
        if (it != map_.end()) {
            it->second = value;
        } else {
            map_.emplace(std::string(key), value);
        }
    }
    void clear() {
        std::unique_lock lock(mutex_);
        map_.clear();
    }

  private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, Value, KeyHash, std::equal_to<>> map_;
};

// Created on first use and never destroyed, so no connect on another thread meets a torn-down
// map at exit.
HostCache<TlsType>& type_cache() {
    static auto* cache = new HostCache<TlsType>();
    return *cache;
}

HostCache<std::uint8_t>& accept_cache() {
    static auto* cache = new HostCache<std::uint8_t>();
    return *cache;
}

bool is_plain(std::string_view url) {
    return url.starts_with("ws://") || url.starts_with("http://");
}

bool special_scheme(std::string_view scheme) {
    std::string lower(scheme);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c + 32);
        }
    }
    return lower == "http" || lower == "https" || lower == "ws" || lower == "wss" || lower == "ftp";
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

// The authority ends where the URL reader ends it, so the key is always the host that a connect
// to the URL reaches: a '@' in the path, query or fragment never moves it.
std::string_view url_host(std::string_view url) {
    std::string_view rest = url;
    bool special = false;
    if (const auto sep = url.find("://"); sep != url.npos) {
        special = special_scheme(url.substr(0, sep));
        rest = url.substr(sep + 3);
    }
    const std::string_view ends = special ? "/?#\\" : "/?#";
    rest = rest.substr(0, rest.find_first_of(ends));
    if (const auto at = rest.rfind('@'); at != rest.npos) {
        rest.remove_prefix(at + 1);
    }
    return rest;
}

std::optional<TlsType> cached_tls_type(std::string_view url) {
    if (is_plain(url)) {
        return TlsType::Plain;
    }
    return type_cache().find(url_host(url));
}

std::uint8_t cached_accept_invalid(std::string_view url, Settings& settings) {
    if (settings.allow_insecure_tls_fallback() != "Y" || is_plain(url)) {
        return 0;
    }
    return accept_cache().find(url_host(url)).value_or(2);
}

void remember_tls_choice(std::string_view url, TlsType type, std::uint8_t accept_invalid) {
    if (is_plain(url)) {
        return;
    }
    const auto key = url_host(url);
    type_cache().put(key, type);
    accept_cache().put(key, std::uint8_t(accept_invalid & 1));
}

void reset_tls_caches() {
    type_cache().clear();
    accept_cache().clear();
}

}  // namespace transport
