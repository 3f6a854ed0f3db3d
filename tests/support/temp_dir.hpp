// A fresh folder (by default under the system's temporary folder), removed with everything in it
// at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace test_support {

// Owns one folder on disk for the life of the object: construction creates it, destruction deletes
// it. Copying is deleted because two owners would both remove the same folder.
class TempDir {
  public:
    TempDir() : TempDir(std::filesystem::temp_directory_path(), "corvex-test") {}
    // A folder named "<prefix>-XXXXXX" under `base`.
    TempDir(const std::filesystem::path& base, const std::string& prefix) {
        // `mkdtemp` replaces the six X's in place, so the text must sit in a writable string,
        // which afterwards holds the real name.
        std::string pattern = (base / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string, with no error.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace test_support
