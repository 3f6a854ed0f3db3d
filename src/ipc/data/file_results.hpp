// The results of file-read jobs that travel between the product's processes: six struct
// variants of the message family, each an object of named members in declaration order, and
// the text-or-error result two of them carry.
//
// `FileBlockFromCM::data` is not part of the JSON form in either direction: the writer leaves
// it out and the reader skips a "data" member, so the buffer of a message that has passed
// through the channel is always empty.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::ipc {

// Either a byte list (variant "Ok", position 0) or an error text ("Err", position 1), written
// in the name-keyed form: {"Ok":[1,2]} or {"Err":"denied"}.
struct TextOrError {
    std::variant<std::vector<std::uint8_t>, std::string> value;
    bool operator==(const TextOrError&) const = default;
};

struct ReadJobInitResult {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    bool include_hidden = false;
    std::int32_t conn_id = 0;
    TextOrError result;
    bool operator==(const ReadJobInitResult&) const = default;
};

struct FileBlockFromCM {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::vector<std::uint8_t> data;  // never written, never read
    bool compressed = false;
    std::int32_t conn_id = 0;
    bool operator==(const FileBlockFromCM&) const = default;
};

struct FileReadDone {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::int32_t conn_id = 0;
    bool operator==(const FileReadDone&) const = default;
};

struct FileReadError {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::string err;
    std::int32_t conn_id = 0;
    bool operator==(const FileReadError&) const = default;
};

struct FileDigestFromCM {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::uint64_t last_modified = 0;
    std::uint64_t file_size = 0;
    bool is_resume = false;
    std::int32_t conn_id = 0;
    bool operator==(const FileDigestFromCM&) const = default;
};

// `conn_id` comes second here, unlike the other five.
struct AllFilesResult {
    std::int32_t id = 0;
    std::int32_t conn_id = 0;
    std::string path;
    TextOrError result;
    bool operator==(const AllFilesResult&) const = default;
};

}  // namespace tarnwick::ipc
