// The TOML form of the local settings record `LocalConfig` and its reading rules: a missing key
// or a value of the wrong shape gives that field its default, field by field.
#include "record_toml.hpp"
#include "wmx_common/config/local_config.hpp"

namespace wmx_common::config {
namespace {

// Exactly four integers within the signed 32-bit range, else four zeros.
std::array<std::int32_t, 4> size_or_zero(const toml::node* node) {
    const auto* array = node != nullptr ? node->as_array() : nullptr;
    if (array == nullptr || array->size() != 4) {
        return {};
    }
    std::array<std::int32_t, 4> size{};
    for (std::size_t i = 0; i < size.size(); ++i) {
        const auto n = toml_int32(array->get(i));
        if (!n) {
            return {};
        }
        size[i] = *n;
    }
    return size;
}

// An array of strings, else the empty list.
std::vector<std::string> strings_or_empty(const toml::node* node) {
    const auto* array = node != nullptr ? node->as_array() : nullptr;
    if (array == nullptr) {
        return {};
    }
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const auto* text = element.as_string();
        if (text == nullptr) {
            return {};
        }
        out.push_back(text->get());
    }
    return out;
}

}  // namespace

template <>
struct RecordToml<LocalConfig> {
    static std::optional<LocalConfig> read(const toml::table& doc) {
        LocalConfig c;
        c.remote_id = toml_string_or_empty(doc, "remote_id");
        c.kb_layout_type = toml_string_or_empty(doc, "kb_layout_type");
        c.size = size_or_zero(doc.get("size"));
        c.fav = strings_or_empty(doc.get("fav"));
        c.options = toml_string_map_or_empty(doc.get("options"));
        c.ui_flutter = toml_string_map_or_empty(doc.get("ui_flutter"));
        return c;
    }

    static platform::Result<std::string> write(const LocalConfig& c) {
        TomlWriter w;
        w.string("remote_id", c.remote_id);
        w.string("kb_layout_type", c.kb_layout_type);
        TomlArray size;
        for (const std::int32_t n : c.size) {
            size.push_back(TomlValue{std::int64_t{n}});
        }
        w.array("size", size);
        TomlArray fav;
        for (const auto& text : c.fav) {
            fav.push_back(TomlValue{text});
        }
        w.array("fav", fav);
        write_string_map_section(w, "options", c.options);
        write_string_map_section(w, "ui_flutter", c.ui_flutter);
        return std::move(w).finish();
    }
};

WMX_CONFIG_INSTANTIATE_RECORD_FILES(LocalConfig);

}  // namespace wmx_common::config
