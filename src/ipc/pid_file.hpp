// The pid file beside the IPC socket: "<socket path>.pid", holding the serving process's id in
// decimal digits and nothing else.
//
// Every local user may add entries to the IPC folder (mode 01777), so the file is opened through
// the folder's descriptor with O_NOFOLLOW, for reading and for writing: a link planted in its
// place is never followed, and the service never truncates or reads a file elsewhere through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tarnwick::ipc {

// "<socket path>.pid"
std::string pid_file_path(std::string_view socket_path);

// An unsigned 64-bit decimal number: an optional "+", then one or more digits, nothing else.
std::optional<std::uint64_t> parse_pid_text(std::string_view text);

// The file's text; empty when it is no regular file (a FIFO, a socket, a folder), holds more
// than 64 KiB, a read fails part-way or the bytes are not valid UTF-8; nothing when the file
// cannot be opened.
std::optional<std::string> read_pid_file(const std::string& path);

// Creates or truncates the file (created 0666, then set to 0777) and writes the decimal pid.
// An error of the open, or an entry that is no regular file (left as it is), is returned; the
// mode change and the write are best effort.
platform::Status write_pid_file(const std::string& path, std::uint32_t pid);

}  // namespace tarnwick::ipc
