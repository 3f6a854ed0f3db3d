// A configuration store for fuzz targets: a fake platform whose home folder is a fresh folder in
// memory (/dev/shm when there is one), removed when the process exits. `FreshStore` gives one
// input a store of its own, in a sub-folder of that folder, for targets whose input changes
// process-wide state of a store (the app name, the option maps, the held records).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "support/fake_system.hpp"
#include "wmx_common/config/config_store.hpp"

namespace fuzz_support {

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

// A store on a new fake platform (its clock starts afresh) whose home is the sub-folder `name` of
// the fuzz folder, emptied first.
struct FreshStore {
    explicit FreshStore(std::string_view name) {
        const auto home = FuzzStore::instance().folder / name;
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home);
        system.home = home;
        store =
            std::make_unique<wmx_common::config::ConfigStore>(system, platform::real_file_system());
    }

    std::filesystem::path home() const { return *system.home; }

    test_support::FakeSystem system;
    std::unique_ptr<wmx_common::config::ConfigStore> store;
};

// Parses the bytes as the record file of R; whatever parses is written to the record's file and
// must read back equal, else the process aborts.
template <class R>
void round_trip_record(std::string_view bytes, std::string_view suffix) {
    auto parsed = wmx_common::config::parse_record_text<R>(bytes);
    if (!parsed.ok()) {
        return;
    }
    auto& files = FuzzStore::instance().store->files();
    const auto path = files.file_path(suffix);
    if (auto written = files.write_config_file(path, parsed.value()); !written.ok()) {
        std::fprintf(stderr, "store failed: %s\n", written.error().text.c_str());
        std::abort();
    }
    auto back = files.read_config_file<R>(path);
    if (!back.ok() || !(back.value() == parsed.value())) {
        std::fprintf(stderr, "record read back differs\n");
        std::abort();
    }
}

}  // namespace fuzz_support
