// A file system for tests: the real calls, with failures injected where a test asks for them
// (an errno for the n-th write, EINTR, short writes, a failing fsync, fchmod, rename or open),
// writes held back until the test lets them go, and a count of the calls made.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

class FaultFs : public platform::FileSystem {
  public:
    // Injection settings; set them before the code under test runs.
    int write_errno = 0;  // errno for the write calls from index `write_fail_from` on
    int write_fail_from = 0;
    int write_eintr = 0;  // the first n write calls fail with EINTR
    std::size_t max_write = static_cast<std::size_t>(-1);  // short writes
    std::chrono::milliseconds write_delay{0};              // a slow disk: each write waits
    int fsync_errno = 0;  // fsync of the first descriptor written to
    int fchmod_errno = 0;
    int fchmod_eintr = 0;
    int rename_errno = 0;
    int create_errno = 0;   // exclusive creation of a temporary file
    int create_eexist = 0;  // the first n exclusive creations report EEXIST

    int writes() const { return count(writes_); }
    int renames() const { return count(renames_); }
    std::vector<std::string> created() const {
        std::lock_guard lock(mutex_);
        return created_;
    }
    // The whole text of every file renamed into place, in the order of the renames.
    std::vector<std::string> renamed_texts() const {
        std::lock_guard lock(mutex_);
        return renamed_texts_;
    }

    // From now on every write waits, until `release_writes`.
    void hold_writes() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release_writes() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // How many writes are waiting now.
    int held_writes() const { return count(waiting_); }

    platform::Result<int> open(const std::string& path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) != 0) {
            std::lock_guard lock(mutex_);
            created_.push_back(path);
            if (create_eexist > 0) {
                --create_eexist;
                return platform::errno_error(EEXIST);
            }
            if (create_errno != 0) {
                return platform::errno_error(create_errno);
            }
        }
        return real().open(path, flags, mode);
    }
    platform::Result<std::size_t> read(int fd, void* buffer, std::size_t size) override {
        return real().read(fd, buffer, size);
    }
    platform::Result<std::size_t> write(int fd, const void* data, std::size_t size) override {
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            released_.wait(lock, [this] { return !held_; });
            --waiting_;
            const int index = writes_++;
            if (write_eintr > 0) {
                --write_eintr;
                return platform::errno_error(EINTR);
            }
            if (write_errno != 0 && index >= write_fail_from) {
                return platform::errno_error(write_errno);
            }
        }
        std::this_thread::sleep_for(write_delay);
        return real().write(fd, data, std::min(size, max_write));
    }
    platform::Status fsync(int fd) override {
        if (fsync_errno != 0 && !is_directory(fd)) {
            return platform::errno_error(fsync_errno);
        }
        return real().fsync(fd);
    }
    platform::Status fchmod(int fd, mode_t mode) override {
        if (fchmod_eintr > 0) {
            --fchmod_eintr;
            return platform::errno_error(EINTR);
        }
        if (fchmod_errno != 0) {
            return platform::errno_error(fchmod_errno);
        }
        return real().fchmod(fd, mode);
    }
    platform::Result<platform::FileStatus> fstat(int fd) override { return real().fstat(fd); }
    platform::Status close(int fd) override { return real().close(fd); }
    platform::Result<platform::FileStatus> stat(const std::string& path) override {
        return real().stat(path);
    }
    platform::Status rename(const std::string& from, const std::string& to) override {
        std::lock_guard lock(mutex_);
        ++renames_;
        if (rename_errno != 0) {
            return platform::errno_error(rename_errno);
        }
        std::string text = read_file(from);
        auto renamed = real().rename(from, to);
        if (renamed.ok()) {
            renamed_texts_.push_back(std::move(text));
        }
        return renamed;
    }
    platform::Status unlink(const std::string& path) override { return real().unlink(path); }
    platform::Status mkdir(const std::string& path, mode_t mode) override {
        return real().mkdir(path, mode);
    }

  private:
    static platform::FileSystem& real() { return platform::real_file_system(); }
    bool is_directory(int fd) {
        auto st = real().fstat(fd);
        return st.ok() && st->is_directory();
    }
    int count(const int& counter) const {
        std::lock_guard lock(mutex_);
        return counter;
    }

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::string> renamed_texts_;
    int writes_ = 0;
    int renames_ = 0;
    std::vector<std::string> created_;
};

}  // namespace test_support
