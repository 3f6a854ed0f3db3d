// The file-system calls the service makes, behind one small interface.
//
// Every call maps to one POSIX call and reports its errno as a `platform::Error` (os_error set,
// kind from the errno). Nothing here retries: callers decide what EINTR or a short write means.
// The service uses the process-wide `real_file_system()`; tests wrap it to inject failures
// (ENOSPC, EIO, EINTR, short writes, a failing rename) and to count calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.hpp"

namespace platform {

struct FileStatus {
    mode_t mode = 0;  // type and permission bits, as st_mode
    uid_t uid = 0;
    off_t size = 0;

    bool is_directory() const;
    bool is_regular() const;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // open(2): returns the descriptor.
    virtual Result<int> open(const std::string& path, int flags, mode_t mode) = 0;
    // read(2) / write(2): returns the byte count of this one call (0 at end of file for read).
    virtual Result<std::size_t> read(int fd, void* buffer, std::size_t size) = 0;
    virtual Result<std::size_t> write(int fd, const void* data, std::size_t size) = 0;
    virtual Status fsync(int fd) = 0;
    virtual Status fchmod(int fd, mode_t mode) = 0;
    virtual Result<FileStatus> fstat(int fd) = 0;
    virtual Status close(int fd) = 0;
    // stat(2), following symbolic links.
    virtual Result<FileStatus> stat(const std::string& path) = 0;
    virtual Status rename(const std::string& from, const std::string& to) = 0;
    virtual Status unlink(const std::string& path) = 0;
    virtual Status mkdir(const std::string& path, mode_t mode) = 0;
};

// The process-wide implementation over the real system calls; never destroyed.
FileSystem& real_file_system();

}  // namespace platform
