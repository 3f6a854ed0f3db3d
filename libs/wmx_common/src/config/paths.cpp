// Where the record files, the log folder and the IPC socket lie.
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "platform/log.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

std::string dashed(std::string text) {
    for (char& c : text) {
        c = c == ' ' ? '-' : c;
    }
    return text;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool has_file_name(const std::filesystem::path& path) {
    const auto name = path.filename();
    return !name.empty() && name != "." && name != "..";
}

}  // namespace

std::filesystem::path set_toml_extension(const std::filesystem::path& path) {
    if (!has_file_name(path)) {
        return path;
    }
    std::filesystem::path out = path;
    out += ".toml";
    return out;
}

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint32_t pid,
                                     std::uint64_t thread, std::string_view stamp) {
    const std::string name = target.filename().string();
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return target.parent_path() / fmt::format("{}.{}_ThreadId({})_{}", stem, pid, thread, stamp);
}

RecordFiles::RecordFiles(platform::System& system, platform::FileSystem& fs, const AppNames& names)
    : system_(system), fs_(fs), names_(names) {}

std::filesystem::path RecordFiles::config_dir_path(std::string_view name) const {
    const std::string org = dashed(names_.org_id());
    const std::string app = dashed(names_.app_name());
    const std::string folder = org.empty() || app.empty() ? org + app : org + "." + app;
    const auto home = system_.home_dir();
    if (!home) {
        return {};
    }
    std::filesystem::path dir = *home / "Library/Application Support" / folder;
    if (is_valid_utf8(dir.native())) {
        dir = replace_all(dir.native(), "Application Support", "Preferences");
    }
    if (!name.empty()) {
        dir /= name;
    }
    return dir;
}

std::filesystem::path RecordFiles::file_path(std::string_view suffix) const {
    return set_toml_extension(config_dir_path(fmt::format("{}{}", names_.app_name(), suffix)));
}

std::filesystem::path RecordFiles::log_path() const {
    const auto home = system_.home_dir();
    if (!home) {
        return {};
    }
    return *home / fmt::format("Library/Logs/{}", names_.app_name());
}

std::string RecordFiles::ipc_path(std::string_view postfix) const {
    const std::string folder = fmt::format("/tmp/{}", names_.app_name());
    (void)fs_.mkdir(folder, kIpcFolderMode);  // an existing folder is fine; failures show below
    secure_ipc_folder(folder);
    const std::string path =
        (std::filesystem::path(folder) / fmt::format("ipc{}", postfix)).native();
    return is_valid_utf8(path) ? path : std::string();
}

// The socket folder must be open to the product's other processes, but only a real folder that we
// or root own gets that mode: a link or a folder planted by another user is left alone, and the
// service's IPC server refuses to start in it. The sticky bit, as on /tmp itself, lets every user
// add entries while only an entry's owner, the folder's owner and root may remove or rename one,
// so nobody else can unlink the service's socket and bind one of their own in its place.
void RecordFiles::secure_ipc_folder(const std::string& folder) const {
    auto fd = fs_.open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!fd.ok()) {
        LOG_ERROR(kLogTarget, "IPC folder '{}' cannot be opened as a folder: {}", folder,
                  fd.error().text);
        return;
    }
    const auto st = fs_.fstat(*fd);
    const uid_t euid = system_.effective_uid();
    if (!st.ok() || !st->is_directory() || (st->uid != euid && st->uid != 0)) {
        LOG_ERROR(kLogTarget,
                  "IPC folder '{}' is not owned by this user or root; leaving it as it is", folder);
    } else {
        (void)fs_.fchmod(*fd, kIpcFolderMode);  // root's folder refuses us; that is fine
    }
    (void)fs_.close(*fd);
}

}  // namespace wmx_common::config
