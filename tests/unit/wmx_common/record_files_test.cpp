/*
 * Checks how record files are named, read, replaced and cleaned up, using real files below a
 * temporary home. The fixture's fake system supplies home, process id, thread, clock and user,
 * which makes temporary names predictable, and its file system can be told to fail at a chosen
 * step. Most tests store or plant a file, then compare the bytes, modes, folder entries and
 * captured log lines. Loading and storing report failures through the log, while the read and
 * write calls beneath them return the error, so both routes are tested. The last group works in
 * /tmp, where the folder for IPC paths is made.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/log.hpp"
#include "support/store_test.hpp"
#include "wmx_common/config/record_files.hpp"

namespace {

namespace fs = std::filesystem;
using platform::log::ScopedCapture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using wmx_common::config::Config;

// Inside these tests `fs::` is the std::filesystem alias, while `fs.` is the fixture's
// fault-injecting file system. Both can share the name because lookup before `::` ignores objects.
class RecordFilesTest : public test_support::StoreTest {
  protected:
    wmx_common::config::RecordFiles& files() { return store().files(); }
    fs::path prefs() { return temp.path() / "home/Library/Preferences/com.corvex.Corvex"; }

    // Has enc_id filled and id left empty, and comes back equal from a store followed by a read,
    // so tests can compare whole records.
    Config sample() {
        Config c;
        c.enc_id = "sealed";
        c.salt = "abc234";
        c.key_pair = {{1, 2, 3}, {4, 5}};
        c.keys_confirmed = {{"peer", true}};
        return c;
    }

    std::vector<std::string> folder_entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) {
            names.push_back(e.path().filename().string());
        }
        // Directory iteration has no defined order, so the names are sorted to make comparisons
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Follows links, so a link reports the mode of its target. The mask keeps the sticky, setuid and
// setgid bits beside the permissions. If stat fails, the zeroed struct makes the result 0.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it has to be put back even when a failed ASSERT
// leaves the test early; the destructor does that.
class UmaskGuard {
  public:
    // umask() sets the new mask and returns the previous one, which is the value to restore.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }

  private:
    mode_t old_;
};

TEST_F(RecordFilesTest, PathsFollowTheNames) {
    EXPECT_EQ(files().config_dir_path(""), prefs());
    EXPECT_EQ(files().file_path(""), prefs() / "Corvex.toml");
    // The suffix is joined straight to the app name, with no separator added.
    EXPECT_EQ(files().file_path("2"), prefs() / "Corvex2.toml");
    EXPECT_EQ(files().file_path("_local"), prefs() / "Corvex_local.toml");
    EXPECT_EQ(files().log_path(), temp.path() / "home/Library/Logs/Corvex");
    // A space becomes a hyphen in the preferences folder but stays in the file name and in the log
    // folder.
    store().names().set_app_name("My App");
    EXPECT_EQ(files().file_path(""),
              temp.path() / "home/Library/Preferences/com.corvex.My-App/My App.toml");
    EXPECT_EQ(files().log_path(), temp.path() / "home/Library/Logs/My App");
    // The extension is appended: replacing what follows the last dot would give "My.toml" and let
    // two app names share one file.
    store().names().set_app_name("My.App");
    EXPECT_EQ(files().file_path("").filename(), "My.App.toml");
    // An empty app name also drops the dot before it, so the folder is "com.corvex" and not
    // "com.corvex.".
    store().names().set_app_name("");
    EXPECT_EQ(files().config_dir_path("x"), temp.path() / "home/Library/Preferences/com.corvex/x");
}

// The replacement is not limited to the part added below home: a home folder that contains the
// words is changed as well.
TEST_F(RecordFilesTest, ApplicationSupportIsReplacedInTheWholePath) {
    system.home = "/Users/Application Support/me";
    EXPECT_EQ(files().config_dir_path("a"),
              "/Users/Preferences/me/Library/Preferences/com.corvex.Corvex/a");
}

// Without a home, loading quietly gives defaults, but storing has to log, because the record would
// otherwise be lost unnoticed.
TEST_F(RecordFilesTest, WithoutHomeFolderPathsAreEmptyAndStoreFails) {
    system.home.reset();
    EXPECT_EQ(files().file_path(""), fs::path());
    EXPECT_EQ(files().log_path(), fs::path());
    ScopedCapture capture;
    EXPECT_EQ(files().load_config_file<Config>("2"), Config{});
    EXPECT_TRUE(capture->messages().empty());
    files().store_config_file(sample(), "2");
    EXPECT_THAT(
        capture->messages(),
        testing::ElementsAre(
            "Failed to store 2 config: Bad configuration directory: \"\" is a root or prefix"));
    // "/" has no parent folder to write into, so it is refused with the same text as the empty
    // path.
    auto root = files().write_config_file(fs::path("/"), sample());
    ASSERT_FALSE(root.ok());
    EXPECT_EQ(root.error().text, "Bad configuration directory: \"/\" is a root or prefix");
}

TEST(SetTomlExtension, AppendsToTheFileName) {
    using wmx_common::config::set_toml_extension;
    EXPECT_EQ(set_toml_extension("/a/Corvex"), "/a/Corvex.toml");
    EXPECT_EQ(set_toml_extension("/a/My.App"), "/a/My.App.toml");
    EXPECT_EQ(set_toml_extension("/a/.hidden"), "/a/.hidden.toml");
    // A path that does not end in a real file name is returned unchanged: empty, the root, or one
    // ending in "..".
    EXPECT_EQ(set_toml_extension(""), "");
    EXPECT_EQ(set_toml_extension("/"), "/");
    EXPECT_EQ(set_toml_extension("/a/.."), "/a/..");
}

// The name is the record's name without .toml, then a dot, the process id, the thread id and the
// clock in nanoseconds. The stale file cleanup recognises this form, so the two must change
// together.
TEST_F(RecordFilesTest, TemporaryNameForm) {
    system.process_id = 4242;
    system.thread = 7;
    files().store_config_file(sample(), "2");
    const auto created = fs.created();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0], (prefs() / "Corvex2.4242_ThreadId(7)_1700000000123456789").string());
    store().names().set_app_name("My.App");
    files().store_config_file(sample(), "");
    // rfind with position 0 matches just at the start, which makes this a prefix test; the clock
    // part is left out of it.
    EXPECT_EQ(
        fs::path(fs.created().back()).filename().string().rfind("My.App.4242_ThreadId(7)_", 0), 0u);
}

// A time before 1970 has no usable nanosecond count, so the attempt number takes its place: the
// first create is made to fail with EEXIST, giving _1 and then _2. created() lists failed attempts
// too.
TEST_F(RecordFilesTest, ClockBeforeTheEpochNumbersTheAttempts) {
    system.clock_start = std::chrono::nanoseconds(-5'000'000'000);
    fs.create_eexist = 1;
    files().store_config_file(sample(), "");
    const auto created = fs.created();
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(fs::path(created[0]).filename(), "Corvex.4242_ThreadId(1)_1");
    EXPECT_EQ(fs::path(created[1]).filename(), "Corvex.4242_ThreadId(1)_2");
    EXPECT_EQ(files().read_config_file<Config>(config_file()).value(), sample());
}

// Both the first name and the next are taken, the second by a link to a missing target. Creation
// must be exclusive: a plain create would overwrite the first file, or follow the link and make
// "elsewhere". The store still succeeds under a further name.
TEST_F(RecordFilesTest, AnExistingEntryOfTheTemporaryNameIsLeftAlone) {
    const fs::path taken = prefs() / "Corvex.4242_ThreadId(1)_1700000000123456789";
    write_file(taken, "someone else's");
    fs::create_symlink(temp.path() / "elsewhere",
                       prefs() / "Corvex.4242_ThreadId(1)_1700000000123456790");
    files().store_config_file(sample(), "");
    EXPECT_EQ(read_file(taken), "someone else's");
    EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
    EXPECT_EQ(files().read_config_file<Config>(config_file()).value(), sample());
}

// Siblings of the record files named by dead (1000) and live (777) processes, and names that
// only look like them, for an app name without and with a dot.
TEST_F(RecordFilesTest, StaleTemporariesOfDeadWritersAreRemoved) {
    struct Case {
        std::string name;
        bool removed;
    };
    // A file is removed when its prefix is the app name alone or with "2" or "_local", its form
    // matches fully and its process is dead. "3" is no known suffix, so it stays despite the dead
    // writer. The number 2^32 + 1000 would turn into 1000 if cut to 32 bits, so it must be
    // rejected, not wrapped.
    const auto cases = [](const std::string& app) {
        return std::vector<Case>{
            {app + ".1000_ThreadId(1)_1700000000123456789", true},
            {app + "2.1000_ThreadId(3)_5", true},
            {app + "_local.1000_ThreadId(12)_1", true},
            {app + ".777_ThreadId(1)_1700000000123456789", false},
            {app + "_local.777_ThreadId(2)_9", false},
            {app + ".toml", false},
            {app + ".toml.bad", false},
            {app + ".1000_ThreadId(1)_", false},
            {app + ".1000_ThreadId(1)_17.toml", false},
            {app + ".1000_ThreadId()_17", false},
            {app + ".1000_ThreadId(1)17", false},
            {app + ".x1000_ThreadId(1)_17", false},
            {app + ".-1000_ThreadId(1)_17", false},
            {app + ".4294968296_ThreadId(1)_17", false},  // 2^32 + 1000
            {app + "3.1000_ThreadId(1)_1", false},
            {app + "2.toml.1000_ThreadId(1)_1", false},
            {"Other.1000_ThreadId(1)_1", false},
        };
    };
    system.live_pids = {777};
    for (const std::string app : {"Corvex", "My.App"}) {
        SCOPED_TRACE(app);
        store().names().set_app_name(app);
        const fs::path folder = files().file_path("").parent_path();
        fs::create_directories(folder);
        for (const auto& c : cases(app)) {
            write_file(folder / c.name, "copy");
        }
        ScopedCapture capture;
        // Three is the number of table rows marked true; the log gets one summary line and not one
        // per file.
        EXPECT_EQ(files().remove_stale_temporaries(), 3u);
        for (const auto& c : cases(app)) {
            EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
        }
        EXPECT_EQ(capture->messages(),
                  std::vector<std::string>{"Removed 3 stale temporary configuration files"});
        // Nothing left to remove: nothing is logged.
        capture->clear();
        EXPECT_EQ(files().remove_stale_temporaries(), 0u);
        EXPECT_TRUE(capture->messages().empty());
        fs::remove_all(folder);
    }
}

// A missing folder or home means there is nothing to clean, so the count is 0 and no error arises.
TEST_F(RecordFilesTest, StaleTemporariesWithoutAFolderOrHome) {
    EXPECT_EQ(files().remove_stale_temporaries(), 0u);
    system.home.reset();
    EXPECT_EQ(files().remove_stale_temporaries(), 0u);
}

// The old file is 0644 and the masks range from clearing nothing to clearing all group and other
// bits. A mode left to creation defaults would vary with them, for example 0666 under 022 gives
// 0644, so 0600 has to be set explicitly.
TEST_F(RecordFilesTest, StoredFileIsOwnerOnlyWhateverTheUmaskAndTheOldMode) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        UmaskGuard guard(mask);
        write_file(config_file(), "");
        // Set explicitly because the file just written took its mode from the umask under test.
        fs::permissions(config_file(), fs::perms(0644));
        files().store_config_file(sample(), "");
        EXPECT_EQ(mode_of(config_file()), 0600u) << mask;
    }
}

TEST_F(RecordFilesTest, StoreCreatesMissingFoldersWithTheUmaskApplied) {
    UmaskGuard guard(022);
    files().store_config_file(sample(), "");
    // Folders, unlike the record file, do follow the umask: 0777 without 022 is 0755.
    EXPECT_EQ(mode_of(prefs()), 0755u);
    EXPECT_EQ(mode_of(temp.path() / "home/Library"), 0755u);
    EXPECT_EQ(folder_entries(prefs()), std::vector<std::string>{"Corvex.toml"});
}

TEST_F(RecordFilesTest, FolderThatCannotBeCreated) {
    write_file(temp.path() / "home/Library", "a file, not a folder");
    ScopedCapture capture;
    files().store_config_file(sample(), "");
    // The two spaces are expected: the empty suffix stands between "store" and "config".
    EXPECT_THAT(capture->messages(),
                testing::ElementsAre("Failed to store  config: Failed to create directory"));
}

TEST_F(RecordFilesTest, ReadingCases) {
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> line;  // the error text logged, if any
    };
    // An empty file is a valid record of defaults, and a leading byte order mark is skipped. A
    // repeated key is an error, so neither value wins.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"bom",
         "\xEF\xBB\xBF"
         "salt = 'bom'\n",
         std::nullopt},
        {"not utf8", "salt = '\xFF'\n", "Failed to read configuration file"},
        {"not toml", "salt = \n", "Bad TOML data"},
        {"twice", "salt = 'a'\nsalt = 'b'\n", "Bad TOML data"},
    };
    for (const auto& c : cases) {
        write_file(config_file(), c.bytes);
        ScopedCapture capture;
        const Config loaded = files().load_config_file<Config>("");
        if (c.line) {
            // One bad line discards the whole record: nothing parsed before the error is kept.
            EXPECT_EQ(loaded, Config{}) << c.name;
            EXPECT_THAT(capture->messages(),
                        testing::ElementsAre("Failed to load config '" + config_file().string() +
                                             "': " + *c.line))
                << c.name;
        } else {
            EXPECT_EQ(loaded.salt, c.name == "bom" ? "bom" : "") << c.name;
            EXPECT_TRUE(capture->messages().empty()) << c.name;
        }
    }
}

// The same missing file is silent when loaded, as on a first start, but is a not_found error when
// read directly, so callers can tell it from an empty record.
TEST_F(RecordFilesTest, MissingFileGivesDefaultsSilently) {
    ScopedCapture capture;
    EXPECT_EQ(files().load_config_file<Config>(""), Config{});
    EXPECT_TRUE(capture->messages().empty());
    auto read = files().read_config_file<Config>(config_file());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, platform::IoKind::not_found);
    EXPECT_EQ(read.error().text, "Failed to load configuration file");
}

// Only a missing file reads as "not found"; every other failure is logged with its own kind.
TEST_F(RecordFilesTest, ReadErrorsCarryTheirKind) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string text;
        platform::IoKind kind;
        int os_error;
    };
    // os_error is 0 for bad content, since no system call failed there; reading a folder carries
    // the system's EISDIR.
    const std::vector<Case> cases = {
        {"folder", [&] { fs::create_directories(config_file()); },
         "Failed to read configuration file", platform::IoKind::other, EISDIR},
        {"not utf8", [&] { write_file(config_file(), "salt = '\xFF'\n"); },
         "Failed to read configuration file", platform::IoKind::invalid_data, 0},
        {"not toml", [&] { write_file(config_file(), "salt = \n"); }, "Bad TOML data",
         platform::IoKind::invalid_data, 0},
    };
    for (const auto& c : cases) {
        // The previous case leaves an entry at this path, at first a folder, which would keep the
        // next case from writing its file.
        fs::remove_all(config_file());
        c.make();
        auto read = files().read_config_file<Config>(config_file());
        ASSERT_FALSE(read.ok()) << c.name;
        EXPECT_EQ(read.error().text, c.text) << c.name;
        EXPECT_EQ(read.error().kind, c.kind) << c.name;
        EXPECT_EQ(read.error().os_error, c.os_error) << c.name;
        ScopedCapture capture;
        (void)files().load_config_file<Config>("");
        EXPECT_THAT(capture->messages(),
                    testing::ElementsAre("Failed to load config '" + config_file().string() +
                                         "': " + c.text))
            << c.name;
    }
}

TEST_F(RecordFilesTest, UnreadableFileIsKeptAsideBeforeTheFirstStore) {
    // Shows that an older kept copy is replaced by the newer unreadable file.
    write_file(config_file().string() + ".bad", "an older bad copy");
    write_file(config_file(), "enc_id = 'x'\nbroken\n");
    ScopedCapture capture;
    EXPECT_EQ(files().load_config_file<Config>(""), Config{});
    EXPECT_EQ(read_file(config_file()), "enc_id = 'x'\nbroken\n");  // loading writes nothing
    // The unreadable file is moved aside by this store, not by the load; without that step the new
    // record would destroy the sole copy of the old text.
    files().store_config_file(sample(), "");
    EXPECT_EQ(read_file(config_file().string() + ".bad"), "enc_id = 'x'\nbroken\n");
    EXPECT_TRUE(capture->contains("Kept unreadable config '" + config_file().string() + "' as '" +
                                  config_file().string() + ".bad'"));
    // Later stores replace the file as usual and leave the kept copy alone.
    files().store_config_file(Config{}, "");
    EXPECT_EQ(read_file(config_file().string() + ".bad"), "enc_id = 'x'\nbroken\n");
    EXPECT_EQ(files().read_config_file<Config>(config_file()).value(), Config{});
}

// One failing step of a store. inject is a plain function pointer, so its lambdas cannot capture
// and must act through the argument. name becomes part of the test name, so it must be unique and
// made of letters, digits or underscores.
struct Fault {
    const char* name;
    void (*inject)(test_support::FaultFs&);
    const char* line;
    platform::IoKind kind;  // of the system error, which the file layer's error carries
    int os_error;
};

class InjectedFaultTest : public RecordFilesTest, public testing::WithParamInterface<Fault> {};

// The first store runs before the fault is set, so there is an old file to protect. The salt is
// then changed, because storing an identical record would hide an overwrite.
TEST_P(InjectedFaultTest, TargetIsUntouchedAndNoTemporaryFileIsLeft) {
    files().store_config_file(sample(), "");
    const std::string before = read_file(config_file());
    GetParam().inject(fs);
    Config changed = sample();
    changed.salt = "zzzzzz";
    ScopedCapture capture;
    files().store_config_file(changed, "");
    EXPECT_THAT(capture->messages(),
                testing::ElementsAre(std::string("Failed to store  config: ") + GetParam().line));
    EXPECT_EQ(read_file(config_file()), before);
    // The temporary file must be gone even when the failure comes late, as with rename, after the
    // text was written.
    EXPECT_EQ(folder_entries(prefs()), std::vector<std::string>{"Corvex.toml"});
}

// Calls the write directly, because the storing call above it turns the error into a log line and
// its kind would be lost.
TEST_P(InjectedFaultTest, TheErrorCarriesTheKindOfTheSystemError) {
    files().store_config_file(sample(), "");
    GetParam().inject(fs);
    auto written = files().write_config_file(config_file(), sample());
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, GetParam().line);
    EXPECT_EQ(written.error().kind, GetParam().kind);
    EXPECT_EQ(written.error().os_error, GetParam().os_error);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedFaultTest,
    testing::Values(Fault{"enospc", [](test_support::FaultFs& f) { f.write_errno = ENOSPC; },
                          "Failed to write configuration file", platform::IoKind::storage_full,
                          ENOSPC},
                    Fault{"eio_after_short_write",
                          [](test_support::FaultFs& f) {
                              // The first write puts down 10 bytes and the second fails, so a
                              // partly written temporary file exists when the error arrives.
                              f.max_write = 10;
                              f.write_errno = EIO;
                              f.write_fail_from = 2;
                          },
                          "Failed to write configuration file", platform::IoKind::other, EIO},
                    Fault{"fsync", [](test_support::FaultFs& f) { f.fsync_errno = EIO; },
                          "Failed to write configuration file", platform::IoKind::other, EIO},
                    Fault{"rename", [](test_support::FaultFs& f) { f.rename_errno = EXDEV; },
                          "Failed to write configuration file", platform::IoKind::other, EXDEV},
                    Fault{"fchmod", [](test_support::FaultFs& f) { f.fchmod_errno = EPERM; },
                          "Failed to set configuration file permissions",
                          platform::IoKind::permission_denied, EPERM},
                    Fault{"create", [](test_support::FaultFs& f) { f.create_errno = EACCES; },
                          "Failed to open configuration file", platform::IoKind::permission_denied,
                          EACCES}),
    [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

// An interrupted call has to be repeated, and a short write continued from where it stopped;
// neither may reach the log as a failure.
TEST_F(RecordFilesTest, InterruptedAndShortWritesStillStoreTheWholeText) {
    fs.write_eintr = 3;
    fs.fchmod_eintr = 2;
    fs.max_write = 7;
    ScopedCapture capture;
    files().store_config_file(sample(), "");
    EXPECT_TRUE(capture->messages().empty());
    const std::string text = read_file(config_file());
    // Three interrupted calls, then the text in pieces of 7 bytes, rounded up: 15 bytes take (15 +
    // 6) / 7 = 3 writes. A higher count would mean bytes were sent twice.
    EXPECT_EQ(fs.writes(), 3 + static_cast<int>((text.size() + 6) / 7));
    EXPECT_EQ(files().read_config_file<Config>(config_file()).value(), sample());
}

// These paths lie in the real /tmp and not below the temporary home, so the app name includes the
// process id and test name to keep parallel runs apart.
class IpcPathTest : public RecordFilesTest {
  protected:
    IpcPathTest() {
        app = "corvex-ipc-test-" + std::to_string(::getpid()) + "-" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
        store().names().set_app_name(app);
        folder = fs::path("/tmp") / app;
    }
    ~IpcPathTest() override {
        // The error_code form does not report failures by throwing, which in a destructor would
        // end the program. remove_all does not follow links, so the link test loses just its link.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    std::string app;
    fs::path folder;
};

TEST_F(IpcPathTest, CreatesTheFolderOpenToAllAndSticky) {
    // With this mask a folder created as 0777 comes out as 0755, so the expected 01777 needs the
    // mode set after creation.
    UmaskGuard guard(022);
    EXPECT_EQ(files().ipc_path("_service"), (folder / "ipc_service").string());
    EXPECT_EQ(mode_of(folder), 01777u);
    // A folder left open without the sticky bit, or closed, gets the mode back on every call.
    for (const unsigned mode : {0700u, 0777u}) {
        // permissions() replaces the whole mode, so this also clears the sticky bit left by the
        // call before.
        fs::permissions(folder, fs::perms(mode));
        EXPECT_EQ(files().ipc_path(""), (folder / "ipc").string());
        EXPECT_EQ(mode_of(folder), 01777u) << std::oct << mode;
    }
}

// The target belongs to the test's own user, so changing its mode would succeed; it stays 0700
// just because the link is noticed. The path is still returned, and the log line names the folder.
TEST_F(IpcPathTest, LeavesALinkAloneAndLogs) {
    TempDir target_dir;
    fs::permissions(target_dir.path(), fs::perms(0700));
    fs::create_directory_symlink(target_dir.path(), folder);
    ScopedCapture capture;
    EXPECT_EQ(files().ipc_path("_service"), (folder / "ipc_service").string());
    EXPECT_EQ(mode_of(target_dir.path()), 0700u);
    ASSERT_EQ(capture->messages().size(), 1u);
    EXPECT_THAT(capture->messages()[0], testing::HasSubstr(folder.string()));
}

TEST_F(IpcPathTest, LeavesAFolderOfAnotherOwnerAlone) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0700));
    system.euid = 12345;  // we pretend to be another user; the folder is not ours nor root's
    // A run as root would create a folder owned by root, which is an accepted owner, so it is
    // handed to an id that is neither root nor the pretended user.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 54321, 54321), 0);
    }
    ScopedCapture capture;
    (void)files().ipc_path("_service");
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(capture->messages().size(), 1u);
}

}  // namespace
