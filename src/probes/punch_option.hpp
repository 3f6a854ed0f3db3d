// The local options as the service answers them, with the default rule of the two hole-punching
// options: "enable-udp-punch" and "enable-ipv6-punch" without a value of their own read as
// "N" unless the current rendezvous server is one of the product's public servers, for which
// they stay empty.
#pragma once

#include <string>
#include <string_view>

namespace wmx_common::config {
class ConfigStore;
}

namespace tarnwick::probes {

// Whether the server text counts as a public server of `domain`: it holds the domain followed by
// "/" or ends with it. The current server text always holds a ':' (a port is appended to one
// without), so only URL forms such as "https://rs.<domain>" count; "rs.<domain>" and
// "rs.<domain>:21116" do not.
bool is_public_server(std::string_view server, std::string_view domain);

// Whether the value of `key` takes its default from the current server: exactly one of the two
// punch keys, with an empty value.
bool punch_default_applies(std::string_view key, std::string_view value);

// The value the rule gives for `key` whose local value is `value`, with `server` the current
// rendezvous server text.
std::string punch_option_value(std::string_view key, std::string value, std::string_view server,
                               std::string_view domain);

// The local option of the store by the rule above; reads the current server only when the rule
// needs it, and writes nothing.
std::string get_local_option(wmx_common::config::ConfigStore& store, const std::string& key);

}  // namespace tarnwick::probes
