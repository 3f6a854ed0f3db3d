// The file-job commands `FS`: listing directories, creating, renaming and removing files and
// directories, and the steps of write jobs and read jobs. An `FS` value is the payload of the
// message variant FS, written in the tagged object form.
//
// One struct per variant, in declaration order, with its members in declaration order (the
// order in which they are written). Seventeen variants are struct variants; `SendConfirm`
// carries a bare byte list. `WriteBlock::data` is a shared byte buffer on the wire: written
// as a byte list, read from a byte list or a string.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::ipc {

namespace fs {

// One element of `NewWrite::files`: a file name and its size, written as [name, size].
struct FileEntry {
    std::string name;
    std::uint64_t size = 0;
    bool operator==(const FileEntry&) const = default;
};

struct ReadEmptyDirs {
    std::string dir;
    bool include_hidden = false;
    bool operator==(const ReadEmptyDirs&) const = default;
};

struct ReadDir {
    std::string dir;
    bool include_hidden = false;
    bool operator==(const ReadDir&) const = default;
};

struct RemoveDir {
    std::string path;
    std::int32_t id = 0;
    bool recursive = false;
    bool operator==(const RemoveDir&) const = default;
};

struct RemoveFile {
    std::string path;
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    bool operator==(const RemoveFile&) const = default;
};

struct CreateDir {
    std::string path;
    std::int32_t id = 0;
    bool operator==(const CreateDir&) const = default;
};

struct NewWrite {
    std::string path;
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::vector<FileEntry> files;
    bool overwrite_detection = false;
    std::uint64_t total_size = 0;
    std::int32_t conn_id = 0;
    bool operator==(const NewWrite&) const = default;
};

struct CancelWrite {
    std::int32_t id = 0;
    bool operator==(const CancelWrite&) const = default;
};

struct WriteBlock {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::vector<std::uint8_t> data;
    bool compressed = false;
    bool operator==(const WriteBlock&) const = default;
};

struct WriteDone {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    bool operator==(const WriteDone&) const = default;
};

struct WriteError {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::string err;
    bool operator==(const WriteError&) const = default;
};

struct WriteOffset {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::uint32_t offset_blk = 0;
    bool operator==(const WriteOffset&) const = default;
};

struct CheckDigest {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    std::uint64_t file_size = 0;
    std::uint64_t last_modified = 0;
    bool is_upload = false;
    bool is_resume = false;
    bool operator==(const CheckDigest&) const = default;
};

struct SendConfirm {
    std::vector<std::uint8_t> bytes;
    bool operator==(const SendConfirm&) const = default;
};

struct Rename {
    std::int32_t id = 0;
    std::string path;
    std::string new_name;
    bool operator==(const Rename&) const = default;
};

struct ReadFile {
    std::string path;
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    bool include_hidden = false;
    std::int32_t conn_id = 0;
    bool overwrite_detection = false;
    bool operator==(const ReadFile&) const = default;
};

struct CancelRead {
    std::int32_t id = 0;
    std::int32_t conn_id = 0;
    bool operator==(const CancelRead&) const = default;
};

struct SendConfirmForRead {
    std::int32_t id = 0;
    std::int32_t file_num = 0;
    bool skip = false;
    std::uint32_t offset_blk = 0;
    std::int32_t conn_id = 0;
    bool operator==(const SendConfirmForRead&) const = default;
};

struct ReadAllFiles {
    std::string path;
    std::int32_t id = 0;
    bool include_hidden = false;
    std::int32_t conn_id = 0;
    bool operator==(const ReadAllFiles&) const = default;
};

}  // namespace fs

struct FS {
    std::variant<fs::ReadEmptyDirs, fs::ReadDir, fs::RemoveDir, fs::RemoveFile, fs::CreateDir,
                 fs::NewWrite, fs::CancelWrite, fs::WriteBlock, fs::WriteDone, fs::WriteError,
                 fs::WriteOffset, fs::CheckDigest, fs::SendConfirm, fs::Rename, fs::ReadFile,
                 fs::CancelRead, fs::SendConfirmForRead, fs::ReadAllFiles>
        value;
    bool operator==(const FS&) const = default;
};

}  // namespace tarnwick::ipc
