// The JSON writers and lenient readers of the configuration records.
#include "wmx_common/config/record_json.hpp"

#include "lenient_json.hpp"
#include "wmx_common/json/writer.hpp"

namespace wmx_common::config {

namespace {

// The index of a name here is the position that read_config_member switches on, so the two must be
// changed together.
constexpr std::string_view config_members[] = {"id",       "enc_id",        "password",      "salt",
                                               "key_pair", "key_confirmed", "keys_confirmed"};

// Reads the value of one member straight into its field; `position` is the index in
// config_members, so 4 is "key_pair".
template <json::ValueSource S>
lenient::Taken read_config_member(S& source, Config& record, std::size_t position) {
    switch (position) {
        case 0:
            return lenient::read_text(source, record.id);
        case 1:
            return lenient::read_text(source, record.enc_id);
        case 2:
            return lenient::read_text(source, record.password);
        case 3:
            return lenient::read_text(source, record.salt);
        case 4:
            return lenient::read_key_pair(source, record.key_pair);
        case 5:
            return lenient::read_bool(source, record.key_confirmed);
        // Position 6, "keys_confirmed". A name added to the list without a case of its own would
        // also land here and be read as a map of flags.
        default:
            return lenient::read_map(source, record.keys_confirmed,
                                     [](S& s, bool& flag) { return lenient::read_bool(s, flag); });
    }
}

// Starts from a default-built record and lets read_record call back with a position for a member's
// value. On failure the partly filled record is dropped and only the error is returned.
template <json::ValueSource S>
platform::Result<Config> read_config(S& source) {
    Config record;
    auto status = lenient::read_record(
        source, "struct Config", config_members, [&](std::size_t position, S& s) {
            return lenient::as_status(read_config_member(s, record, position));
        });
    if (!status) {
        return status.take_error();
    }
    return record;
}

// Same order as the `members` pointers in read_socks5_server, which are indexed by the position in
// this list.
constexpr std::string_view socks5_server_members[] = {"proxy", "username", "password"};

// There are three outcomes: an error, success with an empty optional for a JSON null, and success
// with a filled record. Callers must therefore check the result first and the optional second.
template <json::ValueSource S>
platform::Result<std::optional<Socks5Server>> read_socks5_server(S& source) {
    // The null has to be tried before read_record, which reads the value as a record. A failure of
    // the attempt itself is an error, not a sign that the value is something else.
    auto absent = source.take_null();
    if (!absent) {
        return absent.take_error();
    }
    if (*absent) {
        return std::optional<Socks5Server>();
    }
    Socks5Server record;
    // All three members are text, so a table of pointers replaces a switch: position 1 is
    // "username" and writes record.username. The pointers refer to the local record, which is
    // moved out only after reading ends.
    std::string* members[] = {&record.proxy, &record.username, &record.password};
    auto status = lenient::read_record(
        source, "struct Socks5Server", socks5_server_members, [&](std::size_t position, S& s) {
            return lenient::as_status(lenient::read_text(s, *members[position]));
        });
    if (!status) {
        return status.take_error();
    }
    return std::optional<Socks5Server>(std::move(record));
}

// The order must match the cases of read_config2_member.
constexpr std::string_view config2_members[] = {
    "rendezvous_server", "nat_type", "serial", "unlock_pin", "trusted_devices", "socks", "options"};

// Returns a Status where read_config_member returns a lenient::Taken, because the "socks" member
// is read by a function with a Result of its own; the other cases are converted by as_status.
template <json::ValueSource S>
platform::Status read_config2_member(S& source, Config2& record, std::size_t position) {
    switch (position) {
        case 0:
            return lenient::as_status(lenient::read_text(source, record.rendezvous_server));
        case 1:
            return lenient::as_status(lenient::read_integer(source, record.nat_type));
        case 2:
            return lenient::as_status(lenient::read_integer(source, record.serial));
        case 3:
            return lenient::as_status(lenient::read_text(source, record.unlock_pin));
        case 4:
            return lenient::as_status(lenient::read_text(source, record.trusted_devices));
        // A null sets record.socks to empty. On an error the field is left as it was and the error
        // goes back to read_record.
        case 5: {
            auto socks = read_socks5_server(source);
            if (!socks) {
                return socks.take_error();
            }
            record.socks = std::move(*socks);
            return {};
        }
        // Position 6, "options"; like the last case of read_config_member, it would also take any
        // later position added without a case.
        default:
            return lenient::as_status(lenient::read_map(
                source, record.options,
                [](S& s, std::string& value) { return lenient::read_text(s, value); }));
    }
}

template <json::ValueSource S>
platform::Result<Config2> read_config2(S& source) {
    Config2 record;
    auto status = lenient::read_record(
        source, "struct Config2", config2_members,
        [&](std::size_t position, S& s) { return read_config2_member(s, record, position); });
    if (!status) {
        return status.take_error();
    }
    return record;
}

}  // namespace

// Appends to `out` instead of clearing it. An empty id is left out altogether, while the other
// members are written even when empty or false.
void write_config_json(std::string& out, const Config& record) {
    json::ObjectWriter object(out);
    if (!record.id.empty()) {
        json::write_json_string(object.member("id"), record.id);
    }
    json::write_json_string(object.member("enc_id"), record.enc_id);
    json::write_json_string(object.member("password"), record.password);
    json::write_json_string(object.member("salt"), record.salt);
    // The secret key goes first and the public key second; swapping them would change the meaning
    // of the written pair.
    json::write_bytes_pair(object.member("key_pair"), record.key_pair.secret_key,
                           record.key_pair.public_key);
    json::write_bool(object.member("key_confirmed"), record.key_confirmed);
    // The nested object writes into the same text, so it must be ended before the outer one.
    json::ObjectWriter flags(object.member("keys_confirmed"));
    for (const auto& [key, confirmed] : record.keys_confirmed) {
        json::write_bool(flags.member(key), confirmed);
    }
    flags.end();
    object.end();
}

// Writes all members in the order of config2_members, empty ones included; a missing proxy becomes
// "socks": null.
void write_config2_json(std::string& out, const Config2& record) {
    json::ObjectWriter object(out);
    json::write_json_string(object.member("rendezvous_server"), record.rendezvous_server);
    json::write_integer(object.member("nat_type"), record.nat_type);
    json::write_integer(object.member("serial"), record.serial);
    json::write_json_string(object.member("unlock_pin"), record.unlock_pin);
    json::write_json_string(object.member("trusted_devices"), record.trusted_devices);
    write_socks5_server(object.member("socks"), record.socks);
    json::write_string_map_field(object, "options", record.options);
    object.end();
}

// Mirrors read_socks5_server: null stands for no proxy, which differs from an object whose three
// texts are empty.
void write_socks5_server(std::string& out, const std::optional<Socks5Server>& record) {
    if (!record) {
        json::write_null(out);
        return;
    }
    json::ObjectWriter object(out);
    json::write_json_string(object.member("proxy"), record->proxy);
    json::write_json_string(object.member("username"), record->username);
    json::write_json_string(object.member("password"), record->password);
    object.end();
}

// The reader templates are local to this source file, so other files reach them through these
// overloads, one for each kind of source. Both run the same code and so follow the same rules.
platform::Result<Config> read_config_json(json::TextSource& source) {
    return read_config(source);
}

platform::Result<Config> read_config_json(json::HeldSource& source) {
    return read_config(source);
}

}  // namespace wmx_common::config

namespace wmx_common::config {

platform::Result<Config2> read_config2_json(json::TextSource& source) {
    return read_config2(source);
}

platform::Result<Config2> read_config2_json(json::HeldSource& source) {
    return read_config2(source);
}

// An empty optional in a successful result means that the JSON value was null, not that reading
// failed.
platform::Result<std::optional<Socks5Server>> read_socks5_server_json(json::TextSource& source) {
    return read_socks5_server(source);
}

platform::Result<std::optional<Socks5Server>> read_socks5_server_json(json::HeldSource& source) {
    return read_socks5_server(source);
}

}  // namespace wmx_common::config
