// Reading a record file's text and the atomic replacement of a record file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

using Kind = ConfigFileFailure;

// Bounds the search in create_temporary: when this many names in a row are taken, the last EEXIST
// is reported instead of looping on.
constexpr std::uint64_t kMaxNameAttempts = 1000;

// The switch has no default label, so a compiler warning can point at an enumerator added without
// a text; the return after it covers a value outside the enumeration.
std::string_view failure_text(Kind kind) {
    switch (kind) {
        case Kind::bad_toml_data:
            return "Bad TOML data";
        case Kind::directory_creation_failed:
            return "Failed to create directory";
        case Kind::general_load_error:
            return "Failed to load configuration file";
        case Kind::serialize_toml_error:
            return "Failed to serialize configuration data into TOML";
        case Kind::write_configuration_file_error:
            return "Failed to write configuration file";
        case Kind::read_configuration_file_error:
            return "Failed to read configuration file";
        case Kind::open_configuration_file_error:
            return "Failed to open configuration file";
        case Kind::set_permissions_file_error:
            return "Failed to set configuration file permissions";
    }
    return "Bad TOML data";
}

// The kind of a failure that no system error caused.
platform::IoKind own_kind(Kind kind) {
    switch (kind) {
        case Kind::bad_toml_data:
        case Kind::read_configuration_file_error:
        case Kind::serialize_toml_error:
            return platform::IoKind::invalid_data;
        default:
            return platform::IoKind::other;
    }
}

// Calls `op` again for as long as it fails with EINTR.
template <class Op>
auto retry_eintr(Op&& op) {
    // `op` must be safe to repeat: the write in replace_file, for instance, advances its offset
    // only after a success, so a retry sends the same bytes.
    for (;;) {
        auto result = op();
        if (result.ok() || result.error().os_error != EINTR) {
            return result;
        }
    }
}

}  // namespace

// The cause's kind wins over the failure's own one. That is how a missing file stays not_found
// although its text says "Failed to load configuration file", and load_config_file relies on it to
// return a default record without logging. The cause's text is dropped; its errno is kept.
platform::Error config_file_error(ConfigFileFailure failure, const platform::Error& cause) {
    const auto kind = cause.kind != platform::IoKind::none ? cause.kind : own_kind(failure);
    return platform::Error::io(kind, std::string(failure_text(failure)), cause.os_error);
}

platform::Result<std::string> RecordFiles::read_config_text(
    const std::filesystem::path& path) const {
    auto fd = retry_eintr([&] { return fs_.open(path.native(), O_RDONLY | O_CLOEXEC, 0); });
    if (!fd.ok()) {
        return config_file_error(Kind::general_load_error, fd.error());
    }
    std::string text;
    // Read in chunks until a read returns 0. A file of 40000 bytes may come as 16384, 16384 and
    // 7232 bytes; shorter reads work too, since only the bytes received are appended.
    char buffer[16384];
    for (;;) {
        auto n = retry_eintr([&] { return fs_.read(*fd, buffer, sizeof buffer); });
        if (!n.ok()) {
            (void)fs_.close(*fd);
            return config_file_error(Kind::read_configuration_file_error, n.error());
        }
        if (*n == 0) {
            break;
        }
        text.append(buffer, *n);
    }
    (void)fs_.close(*fd);
    // Checked on the whole text, because a multi-byte character may be split between two chunks.
    if (!is_valid_utf8(text)) {
        return config_file_error(Kind::read_configuration_file_error);
    }
    return text;
}

// Remembers a file that load_config_file could not use, so that the next replace_file moves it
// aside first. The mark is keyed by path, so loading and storing must build the same one, as both
// do through file_path.
void RecordFiles::mark_unreadable(const std::filesystem::path& path) {
    std::lock_guard lock(unreadable_mutex_);
    unreadable_.insert(path);
}

// The lock is held across the rename as well. Otherwise a second writer could see the mark, wait
// while the first puts its new file in place, and then move that good file aside.
platform::Status RecordFiles::keep_aside_if_unreadable(const std::filesystem::path& target) {
    std::lock_guard lock(unreadable_mutex_);
    if (unreadable_.count(target) == 0) {
        return {};
    }
    std::filesystem::path aside = target;
    // Appended to the full name, so "app.toml" becomes "app.toml.bad"; an earlier file of that
    // name is replaced by the rename.
    aside += ".bad";
    const auto moved = fs_.rename(target.native(), aside.native());
    // ENOENT means the old file is already gone, so there is nothing to keep. After any other
    // failure the mark stays, the store is given up, and the next store tries the move again.
    if (!moved.ok() && moved.error().os_error != ENOENT) {
        LOG_ERROR(kLogTarget, "Failed to keep unreadable config '{}' aside: {}", target.native(),
                  moved.error().text);
        return config_file_error(Kind::write_configuration_file_error, moved.error());
    }
    if (moved.ok()) {
        LOG_WARN(kLogTarget, "Kept unreadable config '{}' as '{}'", target.native(),
                 aside.native());
    }
    unreadable_.erase(target);
    return {};
}

// Creates missing parents first, by recursion. With only /a present, /a/b/c recurses up to /a,
// then makes /a/b and after it /a/b/c. An empty folder, the parent of a bare file name, counts as
// present.
bool RecordFiles::make_folders(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return true;
    }
    if (auto st = fs_.stat(folder.native()); st.ok()) {
        return st->is_directory();
    }
    // The root is its own parent, so without the comparison the recursion would not end there.
    if (folder.has_parent_path() && folder.parent_path() != folder &&
        !make_folders(folder.parent_path())) {
        return false;
    }
    const auto made = fs_.mkdir(folder.native(), 0777);
    // EEXIST means another process or thread made the entry after the first stat; the second stat
    // makes sure that it is a folder.
    if (made.ok() || made.error().os_error == EEXIST) {
        auto st = fs_.stat(folder.native());
        return st.ok() && st->is_directory();
    }
    return false;
}

// Must succeed before replace_file, which creates its temporary file in the target's folder. An
// empty path, which file_path yields when there is no home folder, is refused here.
platform::Status RecordFiles::prepare_folder(const std::filesystem::path& target) {
    if (target.empty() || !target.has_relative_path()) {
        return platform::Error::io(
            platform::IoKind::invalid_input,
            fmt::format("Bad configuration directory: {} is a root or prefix",
                        debug_quoted(target.native())));
    }
    if (!make_folders(target.parent_path())) {
        return config_file_error(Kind::directory_creation_failed);
    }
    return {};
}

// The clock is read anew for each attempt, so a retry normally gets a new name. Before the epoch
// the count is negative and the attempt number stands in: attempt 3 gives "3".
std::string RecordFiles::temporary_stamp(std::uint64_t attempt) const {
    const auto since_epoch = system_.now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    return ns < 0 ? std::to_string(attempt) : std::to_string(ns);
}

// Creates the temporary file exclusively (never through a link, never an existing entry), trying
// a new name while the name is taken. Returns its path.
platform::Result<std::string> RecordFiles::create_temporary(const std::filesystem::path& target,
                                                            int& fd) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    platform::Error last;
    for (std::uint64_t attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
        // The name lies in the target's own folder, so the final rename stays within one file
        // system. For /x/app.toml, pid 42, thread 7 and stamp 1000 it is
        // /x/app.42_ThreadId(7)_1000.
        const std::string name =
            temporary_path(target, system_.pid(), system_.thread_number(), temporary_stamp(attempt))
                .native();
        auto opened = retry_eintr([&] { return fs_.open(name, kFlags, 0666); });
        if (opened.ok()) {
            fd = *opened;
            return name;
        }
        last = opened.error();
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail the same way under each name.
        if (last.os_error != EEXIST) {
            break;
        }
    }
    return config_file_error(Kind::open_configuration_file_error, last);
}

platform::Status RecordFiles::write_config_text(const std::filesystem::path& path,
                                                const platform::Result<std::string>& text) {
    if (auto folder = prepare_folder(path); !folder.ok()) {
        return folder;
    }
    if (!text.ok()) {
        return text.error();
    }
    return replace_file(path, text.value());
}

void RecordFiles::store_config_text(const std::filesystem::path& path,
                                    const platform::Result<std::string>& text,
                                    std::string_view suffix) {
    auto written = write_config_text(path, text);
    if (!written.ok()) {
        LOG_ERROR(kLogTarget, "Failed to store {} config: {}", suffix, written.error().text);
    }
}

// The order of the steps matters: the mode is narrowed before any text is written, and the text is
// flushed before the rename. An error from the last step, the folder flush, is returned although
// the new text is already in place.
platform::Status RecordFiles::replace_file(const std::filesystem::path& target,
                                           std::string_view text) {
    int fd = -1;
    auto temp = create_temporary(target, fd);
    if (!temp.ok()) {
        return temp.error();
    }
    // From here on every failure closes and removes the temporary file, so no partial copy of
    // the record is left behind.
    const auto abandon = [&](platform::Error error) -> platform::Status {
        if (fd >= 0) {
            (void)fs_.close(fd);
        }
        (void)fs_.unlink(temp.value());
        return error;
    };
    // 1. Owner read and write only, whatever the umask and the mode of the file replaced.
    if (auto st = retry_eintr([&] { return fs_.fchmod(fd, 0600); }); !st.ok()) {
        return abandon(config_file_error(Kind::set_permissions_file_error, st.error()));
    }
    // 2. The whole text, through EINTR and short writes.
    for (std::size_t done = 0; done < text.size();) {
        // A short write moves `done` on by what was taken: of 10 bytes with 4 written, the next
        // call starts at offset 4 with 6 left.
        auto n = retry_eintr([&] { return fs_.write(fd, text.data() + done, text.size() - done); });
        if (!n.ok()) {
            return abandon(config_file_error(Kind::write_configuration_file_error, n.error()));
        }
        // A write that takes nothing and reports no error would keep this loop running forever, so
        // it is turned into EIO.
        if (*n == 0) {
            return abandon(config_file_error(Kind::write_configuration_file_error,
                                             platform::errno_error(EIO)));
        }
        done += *n;
    }
    // 3. On disk before it can replace the target, so a power loss leaves old or new text.
    if (auto st = retry_eintr([&] { return fs_.fsync(fd); }); !st.ok()) {
        return abandon(config_file_error(Kind::write_configuration_file_error, st.error()));
    }
    (void)fs_.close(fd);
    // Tells `abandon` that the descriptor is closed; closing the number again could hit a file
    // that another thread has opened since.
    fd = -1;
    // 4. An unreadable old file is kept aside rather than replaced.
    if (auto aside = keep_aside_if_unreadable(target); !aside.ok()) {
        return abandon(aside.take_error());
    }
    // 5. The one step that touches the target.
    if (auto st = fs_.rename(temp.value(), target.native()); !st.ok()) {
        return abandon(config_file_error(Kind::write_configuration_file_error, st.error()));
    }
    // 6. The rename itself on disk.
    return sync_folder(target.parent_path());
}

platform::Status RecordFiles::sync_folder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which cannot be opened; its folder is the current
    // one.
    const std::string name = folder.empty() ? std::string(".") : folder.native();
    auto fd = retry_eintr([&] { return fs_.open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (!fd.ok()) {
        return config_file_error(Kind::write_configuration_file_error, fd.error());
    }
    auto synced = retry_eintr([&] { return fs_.fsync(*fd); });
    (void)fs_.close(*fd);
    // A file system that cannot flush folders answers EINVAL; there is nothing more to do.
    if (!synced.ok() && synced.error().os_error != EINVAL) {
        return config_file_error(Kind::write_configuration_file_error, synced.error());
    }
    return {};
}

}  // namespace wmx_common::config
