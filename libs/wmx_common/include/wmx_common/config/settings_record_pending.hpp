// TEMPORARY: the data members of the settings record `Config2` and the proxy record
// `Socks5Server`, so that their JSON form can be built before the settings store lands. The
// settings store's own header declares both records (with their store operations); when it
// arrives this header is deleted and its includes point there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wmx_common/config/names.hpp"

namespace wmx_common::config {

struct Socks5Server {
    std::string proxy;
    std::string username;
    std::string password;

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

}  // namespace wmx_common::config
