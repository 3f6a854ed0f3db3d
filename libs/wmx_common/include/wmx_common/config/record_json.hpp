// The JSON form of the configuration records, as the IPC messages carry them (`SyncConfig`,
// `Socks`, `SocksWs`): compact objects written straight into the message buffer, and
// readers over either JSON source.
//
// Writing puts the members in the records' declaration order and every value as the record
// holds it; nothing is sealed, opened or cleared on the way. `Config` leaves out `id` when
// it is empty.
//
// Reading is lenient: a record is an object (members in any order, other names skipped, none
// required) or an array of its first members in declaration order, and a member whose value
// has the wrong kind or range keeps its default. A repeated member, a value that is neither
// object nor array for the record itself, an array longer than the record, and JSON syntax
// errors refuse the message. On the direct path an array or object that a member cannot use
// also refuses the message: the cursor cannot pass over it (see lenient_json.hpp).
#pragma once

#include <optional>
#include <string>

#include "platform/result.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/json/held_source.hpp"
#include "wmx_common/json/text_source.hpp"

namespace wmx_common::config {

// {"id":..,"enc_id":..,"password":..,"salt":..,"key_pair":[[..],[..]],"key_confirmed":..,
// "keys_confirmed":{..}}
void write_config_json(std::string& out, const Config& record);

platform::Result<Config> read_config_json(json::TextSource& source);
platform::Result<Config> read_config_json(json::HeldSource& source);

// {"rendezvous_server":..,"nat_type":..,"serial":..,"unlock_pin":..,"trusted_devices":..,
// "socks":null or {..},"options":{..}}
void write_config2_json(std::string& out, const Config2& record);

// `socks` is the one member read without leniency: `null` or a proxy record, anything else
// (or a fault inside the record) refuses the message.
platform::Result<Config2> read_config2_json(json::TextSource& source);
platform::Result<Config2> read_config2_json(json::HeldSource& source);

// {"proxy":..,"username":..,"password":..}, or `null` when there is no record.
void write_socks5_server(std::string& out, const std::optional<Socks5Server>& record);

// `null` reads as no record; an object or array as the record; anything else is refused.
platform::Result<std::optional<Socks5Server>> read_socks5_server_json(json::TextSource& source);
platform::Result<std::optional<Socks5Server>> read_socks5_server_json(json::HeldSource& source);

}  // namespace wmx_common::config
