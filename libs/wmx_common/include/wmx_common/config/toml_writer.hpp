// The TOML writer of the configuration records.
//
// It writes the layout the product's files have: keys in the order they are given, one
// "key = value" line each; an array of more than one element with one element per line, each
// line indented by four spaces and ended by a comma, and the closing bracket on a line of its
// own (an array nested in an array, and an array of zero or one element, stay on one line as
// "[a, b]"); a table as a section "[name]" preceded by one empty line unless it starts the text.
// A key outside [A-Za-z0-9_-] is written as a quoted key. A string is written as a literal
// string ('...') when it holds no "'" and no control character but tab, else as a basic string
// with the escapes \" \\ \b \t \n \f \r and \uXXXX.
//
// The text is built in memory; `finish` fails when a key or string is not valid UTF-8, so a
// record that cannot be written never yields a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.hpp"

namespace wmx_common::config {

struct TomlValue;
using TomlArray = std::vector<TomlValue>;

struct TomlValue {
    std::variant<std::string, std::int64_t, bool, TomlArray> value;

    static TomlValue of_bytes(const std::vector<std::uint8_t>& bytes);
};

class TomlWriter {
  public:
    void string(std::string_view key, std::string_view value);
    void integer(std::string_view key, std::int64_t value);
    void boolean(std::string_view key, bool value);
    void array(std::string_view key, const TomlArray& value);
    // Starts the section of a table-valued field; the keys that follow belong to it.
    void section(std::string_view name);

    platform::Result<std::string> finish() &&;

  private:
    void key(std::string_view name);

    std::string out_;
    bool valid_ = true;
};

// The key as written: bare when it is non-empty and made of [A-Za-z0-9_-], else quoted.
std::string toml_key(std::string_view key);
// The string as written: literal or basic, as described above.
std::string toml_string(std::string_view text);

}  // namespace wmx_common::config
