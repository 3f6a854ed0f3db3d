// One store of the device record against the raw cost of writing the same bytes to a temporary
// file, flushing it and renaming it over the target, measured in the same run on the same disk;
// a second baseline also flushes the folder after the rename, as the store does.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using wmx_common::config::Config;

// A folder next to the build (on the same disk as the user's files), removed at the end.
struct BenchFolder : test_support::TempDir {
    BenchFolder() : TempDir(std::filesystem::current_path(), "bench-config") {}
};

Config sample_record() {
    Config c;
    c.id = "118633558";
    c.password = wmx_common::password_security::password_verifier("hunter2", "abc234");
    c.salt = "abc234";
    c.key_pair.secret_key.assign(64, 7);
    c.key_pair.public_key.assign(32, 9);
    c.key_confirmed = true;
    c.keys_confirmed = {{"peer", true}};
    return c;
}

void BM_ConfigStore(benchmark::State& state) {
    BenchFolder folder;
    test_support::FakeSystem system;
    system.home = folder.path();
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    const Config record = sample_record();
    for (auto _ : state) {
        store.device().store(record);
    }
}
BENCHMARK(BM_ConfigStore)->UseRealTime();

// The raw steps on the same bytes; with `sync_folder` the folder is flushed after the rename
// too, as the store does for durability of the rename itself.
void raw_write(benchmark::State& state, bool sync_folder) {
    BenchFolder folder;
    test_support::FakeSystem system;
    system.home = folder.path();
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    store.device().store(sample_record());
    const auto target = store.files().file_path("");
    std::ifstream in(target, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string temp = target.string() + ".tmp";
    const std::string parent = target.parent_path().string();
    for (auto _ : state) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 ||
            ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
            state.SkipWithError("raw write failed");
            break;
        }
        if (sync_folder) {
            const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0 || ::fsync(dir) != 0 || ::close(dir) != 0) {
                state.SkipWithError("folder flush failed");
                break;
            }
        }
    }
}

void BM_RawWriteFsyncRename(benchmark::State& state) {
    raw_write(state, false);
}
BENCHMARK(BM_RawWriteFsyncRename)->UseRealTime();

void BM_RawWriteFsyncRenameFsyncFolder(benchmark::State& state) {
    raw_write(state, true);
}
BENCHMARK(BM_RawWriteFsyncRenameFsyncFolder)->UseRealTime();

}  // namespace
