// How a record plugs into the shared file layer, and the layer's record-generic steps.
//
// A record type R specialises `RecordToml<R>` with
//   static std::optional<R> read(const toml::table& document);  // nullopt: Bad TOML data
//   static platform::Result<std::string> write(const R& record);  // the file's text
// and instantiates the `RecordFiles` templates for R in its own source file.
#pragma once

#include <toml++/toml.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/text_forms.hpp"
#include "wmx_common/config/toml_writer.hpp"

namespace wmx_common::config {

template <class R>
struct RecordToml;

// Parses the text of a record file (a leading byte-order mark skipped); nullopt when it is not
// a TOML document.
std::optional<toml::table> parse_toml_document(std::string_view text);

// Reading rules shared by the records: a value of the wrong kind gives the field's default.
// The string the node holds, else the empty text (also for a null node).
std::string toml_string_or_empty(const toml::node* node);
std::string toml_string_or_empty(const toml::table& doc, std::string_view key);
// An integer within the signed 32-bit range; nullopt for anything else.
std::optional<std::int32_t> toml_int32(const toml::node* node);
// The same, with 0 for anything else.
std::int32_t toml_int32_or_zero(const toml::node* node);
// A table whose values are all of type V (a section or an inline table), else the empty map.
template <class V>
std::map<std::string, V> toml_map_or_empty(const toml::node* node) {
    const auto* table = node != nullptr ? node->as_table() : nullptr;
    if (table == nullptr) {
        return {};
    }
    std::map<std::string, V> map;
    for (const auto& [key, value] : *table) {
        const auto* typed = value.template as<V>();
        if (typed == nullptr) {
            return {};
        }
        map.emplace(std::string(key.str()), typed->get());
    }
    return map;
}
inline StringMap toml_string_map_or_empty(const toml::node* node) {
    return toml_map_or_empty<std::string>(node);
}
// Whether the node is a date, a time or a date-time.
bool is_toml_date_time(const toml::node& node);

// Writes a string map as the section `name`; the header is written also for an empty map.
void write_string_map_section(TomlWriter& writer, std::string_view name, const StringMap& map);

// Instantiates the record-generic templates of the file layer for the record type R.
#define WMX_CONFIG_INSTANTIATE_RECORD_FILES(R)                                                  \
    template platform::Result<R> parse_record_text<R>(std::string_view);                        \
    template platform::Result<R> RecordFiles::read_config_file<R>(const std::filesystem::path&) \
        const;                                                                                  \
    template R RecordFiles::load_config_file<R>(std::string_view);                              \
    template platform::Status RecordFiles::write_config_file<R>(const std::filesystem::path&,   \
                                                                const R&);                      \
    template void RecordFiles::store_config_file<R>(const R&, std::string_view);                \
    template platform::Result<std::string> RecordFiles::config_text<R>(const R&) const

template <class R>
platform::Result<R> parse_record_text(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) {
        return config_file_error(ConfigFileFailure::read_configuration_file_error);
    }
    auto document = parse_toml_document(bytes);
    if (!document) {
        return config_file_error(ConfigFileFailure::bad_toml_data);
    }
    auto record = RecordToml<R>::read(*document);
    if (!record) {
        return config_file_error(ConfigFileFailure::bad_toml_data);
    }
    return std::move(*record);
}

template <class R>
platform::Result<R> RecordFiles::read_config_file(const std::filesystem::path& path) const {
    auto text = read_config_text(path);
    if (!text.ok()) {
        return text.error();
    }
    return parse_record_text<R>(text.value());
}

template <class R>
R RecordFiles::load_config_file(std::string_view suffix) {
    const auto path = file_path(suffix);
    auto record = read_config_file<R>(path);
    if (record.ok()) {
        return std::move(record.value());
    }
    // Only opening the file can fail as not found: a missing file is no error.
    const auto& error = record.error();
    if (error.kind != platform::IoKind::not_found) {
        LOG_ERROR(kLogTarget, "Failed to load config '{}': {}", path.native(), error.text);
        if (!path.empty()) {
            mark_unreadable(path);
        }
    }
    return R{};
}

template <class R>
platform::Result<std::string> RecordFiles::config_text(const R& record) const {
    auto text = RecordToml<R>::write(record);
    if (!text.ok()) {
        return config_file_error(ConfigFileFailure::serialize_toml_error, text.error());
    }
    return text;
}

template <class R>
platform::Status RecordFiles::write_config_file(const std::filesystem::path& path,
                                                const R& record) {
    return write_config_text(path, config_text(record));
}

template <class R>
void RecordFiles::store_config_file(const R& record, std::string_view suffix) {
    store_config_text(file_path(suffix), config_text(record), suffix);
}

}  // namespace wmx_common::config
