// Fuzz target for the device record's file: arbitrary bytes go through the reader of the record
// files; whatever loads is stored into a temporary folder and must read back equal.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "../support/fake_system.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using wmx_common::config::Config;

struct FuzzStore {
    FuzzStore() {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? "/dev/shm"
                                               : std::filesystem::temp_directory_path();
        std::string pattern = (base / "corvex-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder = pattern;
        system.home = folder;
        store = new wmx_common::config::ConfigStore(system, platform::real_file_system());
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(instance().folder, ignored);
        });
    }
    static FuzzStore& instance() {
        static auto* fuzz = new FuzzStore();
        return *fuzz;
    }

    std::filesystem::path folder;
    test_support::FakeSystem system;
    wmx_common::config::ConfigStore* store = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto parsed = wmx_common::config::parse_record_text<Config>(bytes);
    if (!parsed.ok()) {
        return 0;
    }
    auto& files = FuzzStore::instance().store->files();
    const auto path = files.file_path("");
    if (auto written = files.write_config_file(path, parsed.value()); !written.ok()) {
        std::fprintf(stderr, "store failed: %s\n", written.error().text().c_str());
        std::abort();
    }
    auto back = files.read_config_file<Config>(path);
    if (!back.ok() || !(back.value() == parsed.value())) {
        std::fprintf(stderr, "record read back differs\n");
        std::abort();
    }
    return 0;
}
