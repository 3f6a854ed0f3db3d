// Helpers for the `Data` tests: a written message in its other accepted forms, and reading a
// payload with "t" first (direct path) and with "c" first (held content).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ipc/data/data.hpp"

namespace data_test {

using tarnwick::ipc::Data;

// {"t":"N","c":P} for payload text P.
inline std::string tag_first(std::string_view name, std::string_view payload) {
    return std::string(R"({"t":")") + std::string(name) + R"(","c":)" + std::string(payload) + "}";
}

// {"c":P,"t":"N"}
inline std::string content_first(std::string_view name, std::string_view payload) {
    return std::string(R"({"c":)") + std::string(payload) + R"(,"t":")" + std::string(name) +
           R"("})";
}

// ["N",P]
inline std::string array_form(std::string_view name, std::string_view payload) {
    return std::string(R"([")") + std::string(name) + R"(",)" + std::string(payload) + "]";
}

// The payload text P of a written {"t":"N","c":P}; empty when the message has no "c".
inline std::string payload_of(const std::string& written, std::string_view name) {
    const std::string head = std::string(R"({"t":")") + std::string(name) + R"(","c":)";
    if (written.rfind(head, 0) != 0) {
        return {};
    }
    return written.substr(head.size(), written.size() - head.size() - 1);
}

inline std::string describe(const platform::Result<Data>& read) {
    return read ? "accepted as " + tarnwick::ipc::write_data_json(*read)
                : "refused: " + read.error().text;
}

}  // namespace data_test
