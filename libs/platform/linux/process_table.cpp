// The process table on Linux: the command name in /proc/<pid>/comm.
//
// /proc/<pid>/exe would give the full executable path, but the kernel refuses it for processes
// of other users, which would make a live server of another user look like no process at all.
// The command name is readable for every process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process_table.hpp"

namespace platform {
namespace {

// The command name and its line break: at most 16 bytes.
constexpr std::size_t kCommReadSize = 64;

std::optional<std::string> read_comm(std::uint32_t pid) {
    if (pid == 0) {
        return std::nullopt;  // /proc/0 does not exist; never look it up by accident
    }
    const std::string path = "/proc/" + std::to_string(pid) + "/comm";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    char buffer[kCommReadSize];
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n < 0) {
        return std::nullopt;
    }
    std::string name(buffer, static_cast<std::size_t>(n));
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

class ProcFsTable final : public ProcessTable {
  public:
    std::optional<std::string> process_name(std::uint32_t pid) override { return read_comm(pid); }
};

}  // namespace

ProcessTable& real_process_table() {
    static auto* table = new ProcFsTable();
    return *table;
}

}  // namespace platform
