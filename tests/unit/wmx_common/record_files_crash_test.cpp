// A child stores the device record in a loop and is killed with SIGKILL at random moments; the
// file must always parse and hold one complete record the child wrote, never a mix or a part.
// The temporary files of the killed children are then removed as stale, and nothing else is.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <random>

#include "support/store_test.hpp"

namespace {

using wmx_common::config::Config;

// Record number n: every field depends on n, so a mix of two records never matches one.
Config record(std::uint64_t n) {
    Config c;
    c.id = "id-" + std::to_string(n);
    c.salt = std::to_string(n);
    c.key_pair.secret_key.assign(64, static_cast<std::uint8_t>(n));
    c.key_pair.public_key.assign(32, static_cast<std::uint8_t>(n >> 8));
    c.key_confirmed = n % 2 == 1;
    for (int i = 0; i < 20; ++i) {
        c.keys_confirmed["peer-" + std::to_string(i)] = (n + i) % 3 == 0;
    }
    return c;
}

// The stored form of record n, as the file holds it.
Config stored_form(wmx_common::config::ConfigStore& store, std::uint64_t n) {
    Config c = record(n);
    c.enc_id = store.secrets().encrypt_stored_secret(c.id, 128);
    c.id.clear();
    return c;
}

// Stores records from `from` on until killed; says on `ready` once the first store is done.
[[noreturn]] void store_forever(test_support::FakeSystem& system, std::uint64_t from, int ready) {
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    store.device().store(record(from));
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) {
        ::_exit(2);
    }
    for (std::uint64_t n = from + 1;; ++n) {
        store.device().store(record(n));
    }
}

TEST(ConfigCrash, KilledWriterLeavesTheOldOrTheNewRecord) {
    test_support::TempDir temp;
    test_support::FakeSystem system;
    system.home = temp.path() / "home";
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    const auto path = store.files().file_path("");

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    std::uint64_t last = 0;  // the record the file holds; 0: no file yet
    constexpr int kKills = 220;
    for (int kill_no = 0; kill_no < kKills; ++kill_no) {
        const std::uint64_t from = last + 1;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            system.process_id = static_cast<std::uint32_t>(::getpid());  // names its temporaries
            store_forever(system, from, ready[1]);
        }
        ::close(ready[1]);
        // The kill lands at a random moment after the child's first store, however long a
        // loaded machine makes that store take: every run then has something to check.
        char byte = 0;
        const auto said = ::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(pause_us(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_EQ(said, 1) << "kill " << kill_no << ": the child ended before its first store";
        ASSERT_TRUE(WIFSIGNALED(status));
        auto read = store.files().read_config_file<Config>(path);
        ASSERT_TRUE(read.ok()) << "kill " << kill_no << ": " << read.error().text;
        const std::string& salt = read.value().salt;
        ASSERT_TRUE(!salt.empty() && salt.find_first_not_of("0123456789") == std::string::npos)
            << "kill " << kill_no << ": salt '" << salt << "'";
        const std::uint64_t now = std::stoull(salt);
        // The child's first store was complete before the kill, so the file holds it or a
        // later one.
        ASSERT_GE(now, from) << "kill " << kill_no << ": record " << now;
        ASSERT_EQ(read.value(), stored_form(store, now)) << "kill " << kill_no;
        last = now;
    }

    // Every child is gone, so whatever temporary file a kill left is stale.
    const auto folder = path.parent_path();
    const auto entries = [&] {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                      std::filesystem::directory_iterator()));
    };
    const std::size_t after_kills = entries();
    RecordProperty("files_after_kills", static_cast<int>(after_kills));
    EXPECT_EQ(store.files().remove_stale_temporaries(), after_kills - 1);
    EXPECT_EQ(entries(), 1u);
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
