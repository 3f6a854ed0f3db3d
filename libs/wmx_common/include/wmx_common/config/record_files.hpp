// The layer every configuration record shares: where the record files lie, how a record is read
// from its file and how it is written.
//
// A write never leaves a half-written target: the text goes to a sibling temporary file (opened
// exclusively, 0600, flushed to disk) that then replaces the target in one rename, and the folder
// is flushed after the rename. A failed write removes its temporary file and leaves the target
// as it was. A record file that exists but cannot be read or parsed is kept aside as
// "<name>.toml.bad" just before the first store replaces it.
//
// Records plug in through `RecordToml<R>` (src/config/record_toml.hpp): their field defaults,
// reading rules and TOML text. Log target: "wmx_common::config".
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"
#include "wmx_common/config/names.hpp"

namespace wmx_common::config {

inline constexpr std::string_view kLogTarget = "wmx_common::config";
// Mode of the IPC folder: open to every user, sticky like /tmp.
inline constexpr mode_t kIpcFolderMode = 01777;

// What failed in the file layer. Each failure has its own text, the one that is logged
// ("Failed to write configuration file").
enum class ConfigFileFailure {
    bad_toml_data,
    directory_creation_failed,
    general_load_error,
    serialize_toml_error,
    write_configuration_file_error,
    read_configuration_file_error,
    open_configuration_file_error,
    set_permissions_file_error,
};

// The error of a failure: its text, with the I/O kind and OS error number of the system error
// behind it. Without such a cause the kind is the failure's own: invalid data for a text that
// is not UTF-8 or not TOML and for a record that cannot be written as TOML, `other` for a
// folder that cannot be created. The cause's text is never part of the error's text.
platform::Error config_file_error(ConfigFileFailure failure, const platform::Error& cause = {});

// The record a file's bytes hold: UTF-8 check, TOML parse (a leading byte-order mark skipped),
// the record's reading rules. Instantiated for each record type.
template <class R>
platform::Result<R> parse_record_text(std::string_view bytes);

// ".toml" appended to the file name; a path without a file name is returned unchanged.
std::filesystem::path set_toml_extension(const std::filesystem::path& path);

// The temporary sibling of `target` used while writing it: the target's name with its
// extension replaced by "<pid>_ThreadId(<thread>)_<stamp>".
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint32_t pid,
                                     std::uint64_t thread, std::string_view stamp);

class RecordFiles {
  public:
    RecordFiles(platform::System& system, platform::FileSystem& fs, const AppNames& names);

    // The configuration folder joined with `name`: <home>/Library/Preferences/<ORG_ID>.<APP_NAME>
    // (spaces of both names replaced by "-"); the empty path without a home folder.
    std::filesystem::path config_dir_path(std::string_view name) const;
    // The record file for a suffix ("" for Config, "2", "_local").
    std::filesystem::path file_path(std::string_view suffix) const;
    // <home>/Library/Logs/<APP_NAME>; the empty path without a home folder.
    std::filesystem::path log_path() const;
    // /tmp/<APP_NAME>/ipc<postfix>, making the folder (mode 01777) when it is missing and safe.
    std::string ipc_path(std::string_view postfix) const;
    // Removes the temporary siblings of the three record files that a process killed while
    // writing left behind: names as `temporary_path` builds them whose pid is not a live process.
    // Other names and files of live processes stay. Logs and returns how many went.
    std::size_t remove_stale_temporaries();

    template <class R>
    platform::Result<R> read_config_file(const std::filesystem::path& path) const;
    // The record read from the file of the suffix, or the record's defaults.
    template <class R>
    R load_config_file(std::string_view suffix);
    template <class R>
    platform::Status write_config_file(const std::filesystem::path& path, const R& record);
    // Writes the record to the file of the suffix; a failure is only logged.
    template <class R>
    void store_config_file(const R& record, std::string_view suffix);
    // The record's TOML text, or the error of making it.
    template <class R>
    platform::Result<std::string> config_text(const R& record) const;

    // `write_config_file` on a text made beforehand: the folder is checked first, then the
    // error of making the text, if any, is returned; else the file is replaced.
    platform::Status write_config_text(const std::filesystem::path& path,
                                       const platform::Result<std::string>& text);
    // `write_config_text`, with a failure logged as `store_config_file` logs it.
    void store_config_text(const std::filesystem::path& path,
                           const platform::Result<std::string>& text, std::string_view suffix);

    // Opens, reads and UTF-8-checks the whole file.
    platform::Result<std::string> read_config_text(const std::filesystem::path& path) const;
    // Checks the target's folder and creates it with its missing parents.
    platform::Status prepare_folder(const std::filesystem::path& target);
    // Writes the text to a temporary file and renames it over the target.
    platform::Status replace_file(const std::filesystem::path& target, std::string_view text);

    platform::System& system() const { return system_; }
    platform::FileSystem& fs() const { return fs_; }

  private:
    // Remembers a record file that exists but could not be read, to keep it aside before the
    // first store replaces it.
    void mark_unreadable(const std::filesystem::path& path);
    platform::Status keep_aside_if_unreadable(const std::filesystem::path& target);
    platform::Result<std::string> create_temporary(const std::filesystem::path& target, int& fd);
    platform::Status sync_folder(const std::filesystem::path& folder);
    std::string temporary_stamp(std::uint64_t attempt) const;
    bool make_folders(const std::filesystem::path& folder);
    void secure_ipc_folder(const std::string& folder) const;

    platform::System& system_;
    platform::FileSystem& fs_;
    const AppNames& names_;
    std::mutex unreadable_mutex_;
    std::set<std::filesystem::path> unreadable_;
};

}  // namespace wmx_common::config
