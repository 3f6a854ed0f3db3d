// The folder that holds the IPC socket, opened once and checked before the server acts in it.
//
// The server sets its endpoint up only in a real folder (not a link) that its own user or root
// owns: in a folder of another user, that user could replace the socket or read what clients
// send, and a link could be pointed elsewhere by whoever owns it. The decision is made on a
// descriptor opened with O_DIRECTORY | O_NOFOLLOW, and the server keeps it while it sets the
// endpoint up: the stale socket is removed relative to it, and after the bind, which has only a
// path form, the folder's path is checked to still name it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/result.hpp"

namespace tarnwick::ipc {

class SocketFolder {
  public:
    // Opens the folder of `socket_path` and checks it. Fails with the open's error when it
    // cannot be opened as a folder, and with a text naming the folder and its owner when it is a
    // link or belongs to neither `own` nor root.
    static platform::Result<SocketFolder> open(const std::string& socket_path, uid_t own);

    SocketFolder(SocketFolder&& other) noexcept;
    SocketFolder& operator=(SocketFolder&&) = delete;
    SocketFolder(const SocketFolder&) = delete;
    SocketFolder& operator=(const SocketFolder&) = delete;
    ~SocketFolder();

    // Removes the entry `name` of the folder; a link there is removed itself, never followed.
    platform::Status remove(const std::string& name) const;
    // Fails when the folder's path no longer names the folder that was checked.
    platform::Status still_in_place() const;

  private:
    SocketFolder(std::string path, int fd, const struct stat& status);

    std::string path_;
    int fd_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace tarnwick::ipc
