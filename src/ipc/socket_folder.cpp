// Opening and checking the IPC socket's folder, and acting in it through its descriptor.
#include "ipc/socket_folder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

namespace tarnwick::ipc {

namespace {

using platform::Error;
using platform::IoKind;

// Turns a socket path into a checked, open folder: the parent path is opened without following a
// link, the owner is read from the descriptor, and a SocketFolder then holds that descriptor with
// the folder's device and inode numbers. Removing an entry goes through the descriptor, while
// still_in_place() goes back to the path and compares what it names now with the stored numbers. A
// caller therefore opens first, does its work, and asks still_in_place() after a step that had to
// use the path.
std::string folder_of(const std::string& socket_path) {
    const std::filesystem::path parent = std::filesystem::path(socket_path).parent_path();
    return parent.empty() ? std::string(".") : parent.native();
}

// Why `folder` could not be opened: a link is named with its owner, anything else keeps the
// open's own error.
Error open_failure(const std::string& folder, int err) {
    // The open's errno came in as `err` because this lstat may overwrite errno.
    struct stat link {};
    if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return Error::io(IoKind::permission_denied,
                         fmt::format("IPC folder {} is a symbolic link (owned by uid {}), not a "
                                     "folder",
                                     folder, link.st_uid));
    }
    return platform::errno_error(err);
}

}  // namespace

platform::Result<SocketFolder> SocketFolder::open(const std::string& socket_path, uid_t own) {
    std::string folder = folder_of(socket_path);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return open_failure(folder, errno);
    }
    struct stat status {};
    // Reading the owner from the descriptor ties the check to the folder that was opened, even if
    // the path is swapped meanwhile.
    if (::fstat(fd, &status) != 0) {
        const int err = errno;
        ::close(fd);
        return platform::errno_error(err);
    }
    // The same users that the server admits as peers.
    if (status.st_uid != own && status.st_uid != 0) {
        ::close(fd);
        return Error::io(IoKind::permission_denied,
                         fmt::format("IPC folder {} is owned by uid {}: only uid {} and root may "
                                     "own it",
                                     folder, status.st_uid, own));
    }
    // From here the object owns the descriptor; the failing exits above close it themselves.
    return SocketFolder(std::move(folder), fd, status);
}

SocketFolder::SocketFolder(std::string path, int fd, const struct stat& status)
    : path_(std::move(path)), fd_(fd), device_(status.st_dev), inode_(status.st_ino) {}

// The source is left with -1, which its destructor skips, so the descriptor is closed once.
SocketFolder::SocketFolder(SocketFolder&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      device_(other.device_),
      inode_(other.inode_) {}

SocketFolder::~SocketFolder() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

platform::Status SocketFolder::remove(const std::string& name) const {
    // With flags 0 a directory is not removed, and a missing entry comes back as an ENOENT error.
    if (::unlinkat(fd_, name.c_str(), 0) != 0) {
        return platform::errno_error(errno);
    }
    return {};
}

platform::Status SocketFolder::still_in_place() const {
    struct stat now {};
    // The open descriptor keeps the inode in use, so a new folder cannot be given the same number.
    // A link put at the path is compared as itself and fails.
    if (::lstat(path_.c_str(), &now) == 0 && now.st_dev == device_ && now.st_ino == inode_) {
        return {};
    }
    return Error::io(
        IoKind::other,
        fmt::format("IPC folder {} was replaced while the server set up its socket", path_));
}

}  // namespace tarnwick::ipc
