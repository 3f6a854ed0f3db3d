// The file-system seam over the POSIX calls: each member is one system call, its errno turned
// into an error value.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.hpp"

namespace platform {
namespace {

FileStatus to_status(const struct stat& st) {
    return FileStatus{st.st_mode, st.st_uid, st.st_size};
}

// Pass the system call itself as the argument, as the members below do: errno is read here first,
// before another call can overwrite it.
Status status_of(int rc) {
    if (rc != 0) {
        return errno_error(errno);
    }
    return {};
}

class PosixFileSystem final : public FileSystem {
  public:
    // The mode counts only when the flags create a file. On success the caller owns the descriptor
    // and must close it.
    Result<int> open(const std::string& path, int flags, mode_t mode) override {
        const int fd = ::open(path.c_str(), flags, mode);
        if (fd < 0) {
            return errno_error(errno);
        }
        return fd;
    }

    // A result of 0 is a success and means end of file for a regular file. An interrupted call
    // comes back as an EINTR error, so retrying is left to the caller.
    Result<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = ::read(fd, buffer, size);
        if (n < 0) {
            return errno_error(errno);
        }
        return static_cast<std::size_t>(n);
    }

    // The count may be smaller than size; the caller has to write the remainder itself.
    Result<std::size_t> write(int fd, const void* data, std::size_t size) override {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            return errno_error(errno);
        }
        return static_cast<std::size_t>(n);
    }

    Status fsync(int fd) override { return status_of(::fsync(fd)); }
    Status fchmod(int fd, mode_t mode) override { return status_of(::fchmod(fd, mode)); }

    Result<FileStatus> fstat(int fd) override {
        // Inside this class plain stat names the member function, so the type needs the struct
        // keyword.
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            return errno_error(errno);
        }
        return to_status(st);
    }

    // On Linux the descriptor is gone even when close reports EINTR; a retry could close one that
    // another thread has just opened.
    Status close(int fd) override { return status_of(::close(fd)); }

    // Follows symbolic links: the status is that of the target, and a dangling link gives ENOENT.
    Result<FileStatus> stat(const std::string& path) override {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            return errno_error(errno);
        }
        return to_status(st);
    }

    // Replaces an existing target in one step; both paths must lie on the same file system.
    Status rename(const std::string& from, const std::string& to) override {
        return status_of(::rename(from.c_str(), to.c_str()));
    }

    Status unlink(const std::string& path) override { return status_of(::unlink(path.c_str())); }

    Status mkdir(const std::string& path, mode_t mode) override {
        return status_of(::mkdir(path.c_str(), mode));
    }
};

}  // namespace

bool FileStatus::is_directory() const {
    return S_ISDIR(mode);
}
bool FileStatus::is_regular() const {
    return S_ISREG(mode);
}

FileSystem& real_file_system() {
    static auto* fs = new PosixFileSystem();
    return *fs;
}

}  // namespace platform
