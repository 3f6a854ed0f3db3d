// The `Data` writer: {"t":name} for a variant without payload, {"t":name,"c":payload} for
// every other, the payload written by the writer of its C++ type.
#include "ipc/data/data_payload.hpp"

namespace tarnwick::ipc {

namespace json = wmx_common::json;

namespace payload {

void write_value(std::string& out, const std::string& value) {
    json::write_json_string(out, value);
}

void write_value(std::string& out, bool value) {
    json::write_bool(out, value);
}

void write_value(std::string& out, const Bytes& value) {
    json::write_byte_list(out, value);
}

void write_value(std::string& out, const std::vector<Bytes>& value) {
    json::ArrayWriter array(out);
    for (const Bytes& item : value) {
        json::write_byte_list(array.element(), item);
    }
    array.end();
}

void write_value(std::string& out, const StringMap& value) {
    json::write_string_map(out, value);
}

void write_value(std::string& out, const config::Config& value) {
    config::write_config_json(out, value);
}

void write_value(std::string& out, const config::Config2& value) {
    config::write_config2_json(out, value);
}

void write_value(std::string& out, const std::optional<config::Socks5Server>& value) {
    config::write_socks5_server(out, value);
}

}  // namespace payload

namespace {

template <class T>
void write_message(std::string& out, const T& message) {
    if constexpr (std::is_empty_v<T>) {
        json::write_tagged(out, T::variant_name);
    } else {
        json::write_tagged(out, T::variant_name, [&](std::string& o) {
            if constexpr (payload::IsStructVariant<T>) {
                payload::write_struct_variant(o, message);
            } else {
                payload::write_value(o, message.value);
            }
        });
    }
}

}  // namespace

std::string write_data_json(const Data& message) {
    std::string out;
    out.reserve(128);
    std::visit([&](const auto& alternative) { write_message(out, alternative); }, message);
    return out;
}

}  // namespace tarnwick::ipc
