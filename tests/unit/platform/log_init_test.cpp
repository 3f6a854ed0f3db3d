// Tests of the log set-up: `init_log` and its handle, the folder it makes, the level
// specification from the environment, and the one logger that is installed.
#include "platform/log_init.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "log_test_support.hpp"
#include "platform/file_logger.hpp"
#include "platform/log.hpp"

namespace {

namespace fs = std::filesystem;
using log_test::EnvGuard;
using log_test::FakeClock;
using log_test::kCurrent;
using log_test::messages_in;
using log_test::names_in;
using log_test::TempFolder;
using log_test::utc;
using log_test::write_file;
using platform::log::FileLogger;
using platform::log::FileLoggerOptions;
using platform::log::LoggerHandle;
using platform::log::LogSetup;
using TimePoint = std::chrono::system_clock::time_point;

// Puts the process-wide sink back as it was when the test began.
class SinkGuard {
  public:
    SinkGuard() : previous_(platform::log::current_sink()) {}
    ~SinkGuard() { platform::log::set_sink(previous_); }

  private:
    // Shared ownership keeps the earlier sink alive while another one is installed. A guard
    // declared after a TempFolder is destroyed before it, so the test's logger is uninstalled
    // before its folder is removed.
    std::shared_ptr<platform::log::Sink> previous_;
};

// A logger that nothing installs, for a handle that a slot already holds.
std::shared_ptr<FileLogger> held_logger(const fs::path& folder) {
    // The default specification lets no record pass and the clock stands still at the epoch, so
    // this logger depends neither on the environment nor on the time.
    return std::make_shared<FileLogger>(
        FileLoggerOptions{folder, "held", platform::log::LogSpec(), [] { return TimePoint(); }});
}

TEST(InitLog, FolderThatCannotBeMadeLeavesNoLogger) {
    TempFolder dir;
    write_file(dir.path() / "blocker", "a file\n");
    struct Case {
        fs::path log_path;
        const char* name;
    };
    const Case cases[] = {
        {dir.path() / "blocker", "service"},  // the parent is a file
        {dir.path(), "blocker"},              // the folder is a file
        {dir.path() / "blocker" / "Logs", ""},
    };
    for (const auto& c : cases) {
        // The capture is the installed sink before the call, which makes it possible to check that
        // a failed set-up leaves the current sink alone.
        platform::log::ScopedCapture capture;
        FakeClock clock;
        std::optional<LoggerHandle> slot;
        // The slot is filled first, so that finding it empty later proves that init_log cleared
        // it. With an empty slot the check would also pass if init_log had not touched it.
        slot.emplace(held_logger(dir.path()));
        LogSetup setup(clock.function());
        setup.init_log(c.log_path, c.name, "svc", false, slot);
        EXPECT_FALSE(slot.has_value()) << c.log_path;
        EXPECT_EQ(&capture.sink(), platform::log::current_sink().get());
        LOG_ERROR("libtarnwick::test", "still fine");
        EXPECT_TRUE(capture->contains("still fine"));
    }
}

TEST(InitLog, InstallsTheFileLoggerWithTheEnvironmentSpec) {
    EnvGuard tz("TZ", "UTC0");
    struct Case {
        const char* env;  // nullptr: unset
        std::vector<std::string> want;
    };
    // With no value, or with the malformed "a=b=c", the default applies and only the library's
    // debug record is dropped. "trace/library" lets every level through but keeps only messages
    // containing "library", so both service records go.
    const Case cases[] = {
        {nullptr, {"service debug", "service error", "library warn"}},
        {"a=b=c", {"service debug", "service error", "library warn"}},
        {"error", {"service error"}},
        {"trace/library", {"library debug", "library warn"}},
    };
    for (const auto& c : cases) {
        // The variable has to be set before the set-up runs, as it decides the level specification
        // of the logger.
        EnvGuard env(platform::log::kLogSpecEnvVar, c.env);
        TempFolder dir;
        SinkGuard sink_guard;
        // The function given to the set-up points back at this object, so the clock must live as
        // long as records are logged through it.
        FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
        LogSetup setup(clock.function());
        std::optional<LoggerHandle> slot;
        // The parents of the folder are made too.
        setup.init_log(dir.path() / "Library/Logs/Corvex", "service", "corvex-service", false,
                       slot);
        ASSERT_TRUE(slot.has_value());
        // Comparing addresses shows that the handle and the process-wide sink refer to the same
        // logger, not to two loggers on one file.
        EXPECT_EQ(&slot->logger(), platform::log::current_sink().get());
        LOG_DEBUG("libtarnwick::ipc", "service debug");
        LOG_ERROR("libtarnwick::ipc", "service error");
        LOG_DEBUG("boost::beast::http", "library debug");
        LOG_WARN("boost::beast::http", "library warn");
        const fs::path file =
            dir.path() / "Library/Logs/Corvex/service/corvex-service_rCURRENT.log";
        EXPECT_EQ(c.want, messages_in(file)) << (c.env ? c.env : "unset");
    }
}

TEST(InitLog, RecordsAfterTheHandleIsDroppedStillReachTheFile) {
    EnvGuard tz("TZ", "UTC0");
    EnvGuard env(platform::log::kLogSpecEnvVar, nullptr);
    // The two loops give four combinations. Without a line before the drop, the first record of
    // all arrives when the handle is already gone; with one, logging has to carry on in a file
    // that is in use.
    for (const bool line_before_drop : {false, true}) {
        for (const bool async : {false, true}) {
            TempFolder dir;
            SinkGuard sink_guard;
            FakeClock clock{utc(2026, 6, 1, 12, 0, 0)};
            LogSetup setup(clock.function());
            std::optional<LoggerHandle> slot;
            setup.init_log(dir.path(), "service", "svc", async, slot);
            ASSERT_TRUE(slot.has_value());
            std::vector<std::string> want;
            if (line_before_drop) {
                LOG_INFO("libtarnwick::test", "before the drop");
                want.push_back("before the drop");
            }
            // Only the handle goes away here; the logger stays installed as the sink. The files
            // are read below without any flush, so in the async case too the later records must
            // have been written by then.
            slot.reset();
            LOG_INFO("libtarnwick::test", "after the drop");
            want.push_back("after the drop");
            // Rotation goes on too.
            clock.now = utc(2026, 6, 2, 0, 0, 1);
            // The clock has passed midnight, so this record starts a new current file. The old one
            // is renamed after the time it was begun, 12:00:00 on 1 June, and not after the time
            // of the rotation.
            LOG_INFO("libtarnwick::test", "next day");
            const fs::path folder = dir.path() / "service";
            const auto trace = testing::Message()
                               << "line before drop " << line_before_drop << ", async " << async;
            EXPECT_EQ(want, messages_in(folder / "svc_r2026-06-01_12-00-00.log")) << trace;
            EXPECT_THAT(messages_in(folder / kCurrent), testing::ElementsAre("next day")) << trace;
            // Exactly the rotated file and the current one may exist, so dropping the handle must
            // not cause a rotation of its own.
            EXPECT_EQ(2u, names_in(folder).size()) << trace;
        }
    }
}

TEST(InitLog, OnlyTheFirstLoggerIsInstalled) {
    EnvGuard env(platform::log::kLogSpecEnvVar, nullptr);
    TempFolder dir;
    SinkGuard sink_guard;
    LogSetup setup;
    std::optional<LoggerHandle> first, second;
    setup.init_log(dir.path(), "a", "svc", false, first);
    ASSERT_TRUE(first.has_value());
    // The second slot holds a logger beforehand, so the refused call has to empty it and not just
    // leave it as it was.
    second.emplace(held_logger(dir.path()));
    setup.init_log(dir.path(), "b", "svc", false, second);
    EXPECT_FALSE(second.has_value());
    EXPECT_EQ(&first->logger(), platform::log::current_sink().get());
    // The refusal comes before any work on disk: a call that installs nothing must not leave a
    // folder behind.
    EXPECT_FALSE(fs::exists(dir.path() / "b"));
}

TEST(InitLog, BaseNameMustBeAPlainFileName) {
    TempFolder dir;
    // An empty name, the two dot names and a name with a separator do not name a file directly
    // inside the log folder, so each is refused without a handle.
    for (const char* base : {"", ".", "..", "a/b"}) {
        SinkGuard sink_guard;
        LogSetup setup;
        std::optional<LoggerHandle> slot;
        setup.init_log(dir.path(), "service", base, false, slot);
        EXPECT_FALSE(slot.has_value()) << '"' << base << '"';
    }
}

}  // namespace
