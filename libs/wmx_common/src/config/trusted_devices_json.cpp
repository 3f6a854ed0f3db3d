// The JSON text of the trusted-device list: a compact writer, and a reader built on the JSON
// layer's direct-path source and readers (any value is still read, so unknown members can be
// skipped).
#include <array>

#include "wmx_common/config/text_forms.hpp"
#include "wmx_common/config/trusted_devices.hpp"
#include "wmx_common/json/source.hpp"
#include "wmx_common/json/writer.hpp"

namespace wmx_common::config {
namespace {

using platform::Error;
using platform::Result;
using platform::Status;

constexpr std::array<std::string_view, 5> kFields = {"hwid", "time", "id", "name", "platform"};

// The list lets the value of a skipped member nest 128 levels, which the source counts
// together with the list and the element around it.
constexpr int kExtraLevels = 128 + 2 - json::max_depth;

void append_device(std::string& out, const TrustedDevice& d) {
    out += "{\"hwid\":[";
    for (std::size_t i = 0; i < d.hwid.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += std::to_string(d.hwid[i]);
    }
    out += "],\"time\":";
    out += std::to_string(d.time);
    out += ",\"id\":";
    json::write_json_string(out, d.id);
    out += ",\"name\":";
    json::write_json_string(out, d.name);
    out += ",\"platform\":";
    json::write_json_string(out, d.platform);
    out += '}';
}

Error json_error(std::string text) {
    return Error::io(platform::IoKind::invalid_data, std::move(text));
}

// The hardware identifier: a byte list, or a string whose bytes are the identifier.
Status read_hwid(json::TextSource& source, Bytes& out) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type == json::JsonType::string) {
        auto text = source.read_text();
        if (!text) {
            return text.take_error();
        }
        out.assign(text->begin(), text->end());
        return {};
    }
    auto bytes = json::read_byte_list(source);
    if (!bytes) {
        return bytes.take_error();
    }
    out = std::move(*bytes);
    return {};
}

Status read_field(json::TextSource& source, std::size_t index, TrustedDevice& device) {
    switch (index) {
        case 0:
            return read_hwid(source, device.hwid);
        case 1:
            return json::read_into(source, device.time);
        case 2:
            return json::read_into(source, device.id);
        case 3:
            return json::read_into(source, device.name);
        default:
            return json::read_into(source, device.platform);
    }
}

// One element: an object of the five members, or an array of their five values.
Result<TrustedDevice> read_device(json::TextSource& source) {
    auto type = source.peek();
    if (!type) {
        return type.take_error();
    }
    if (*type != json::JsonType::object && *type != json::JsonType::array) {
        return json::refusal("invalid type: expected struct TrustedDevice");
    }
    TrustedDevice device;
    auto status = json::read_members(
        source, json::Members::record, kFields,
        [&](std::size_t index, json::TextSource& s) { return read_field(s, index, device); });
    if (!status) {
        return status.take_error();
    }
    return device;
}

}  // namespace

Result<std::string> trusted_devices_to_json(const TrustedDeviceList& devices) {
    std::string out = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        if (!is_valid_utf8(d.id) || !is_valid_utf8(d.name) || !is_valid_utf8(d.platform)) {
            return json_error("trusted device text is not valid UTF-8");
        }
        out += i == 0 ? "" : ",";
        append_device(out, d);
    }
    return out + "]";
}

Result<TrustedDeviceList> trusted_devices_from_json(std::string_view text) {
    if (!is_valid_utf8(text)) {
        return json_error("text is not valid UTF-8");
    }
    json::TextSource source(text, kExtraLevels);
    auto devices = json::read_list(source, [](json::TextSource& s) { return read_device(s); });
    if (!devices) {
        return devices.take_error();
    }
    if (Status end = source.finish(); !end) {
        return end.take_error();
    }
    return devices;
}

}  // namespace wmx_common::config
