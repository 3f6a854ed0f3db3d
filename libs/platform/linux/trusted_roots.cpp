// The system's trusted roots on Linux, found the way the system's TLS library finds them: the
// bundle of SSL_CERT_FILE or the distribution's bundle, plus the folders of SSL_CERT_DIR.
#include <dirent.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/trusted_roots.hpp"

namespace platform {
namespace {

constexpr const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";

void read_file(const std::string& path, TrustedRoots& out) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        out.errors.push_back(fmt::format("{}: {}", path, std::strerror(errno)));
        return;
    }
    std::string text;
    char buffer[16384];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        text.append(buffer, count);
    }
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        out.errors.push_back(fmt::format("{}: {}", path, std::strerror(error)));
        return;
    }
    read_pem_certificates(text, path, out);
}

// The regular files of a folder, in name order so that a load is the same every time.
void read_folder(const std::string& folder, TrustedRoots& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        out.errors.push_back(fmt::format("{}: {}", folder, std::strerror(errno)));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_type == DT_REG || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            names.emplace_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (name != "." && name != "..") {
            read_file(folder + "/" + name, out);
        }
    }
}

}  // namespace

TrustedRoots load_trusted_roots() {
    TrustedRoots out;
    const char* file = std::getenv("SSL_CERT_FILE");
    read_file(file != nullptr && *file != '\0' ? file : system_bundle, out);
    if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
        std::string_view rest = dirs;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto folder = rest.substr(0, colon);
            if (!folder.empty()) {
                read_folder(std::string(folder), out);
            }
            rest.remove_prefix(colon == rest.npos ? rest.size() : colon + 1);
        }
    }
    return out;
}

}  // namespace platform
