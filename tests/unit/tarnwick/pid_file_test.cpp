// The pid file: the number rule of the liveness probe, and reading and writing without ever
// following a link planted in the folder.
#include "ipc/pid_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ipc_test_support.hpp"
#include "support/temp_dir.hpp"

namespace {

using tarnwick::ipc::parse_pid_text;
using tarnwick::ipc::read_pid_file;
using tarnwick::ipc::write_pid_file;

// The stream is a temporary, so it truncates the file, writes it and closes it within this one
// statement, and the next line of a test already finds the text on disk. Binary mode keeps "\n"
// and raw bytes such as 0xff as given.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Uses lstat, so a link would report its own mode and not that of its target. The mask 07777 drops
// the file type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

struct ParseCase {
    std::string text;
    std::optional<std::uint64_t> expected;
};

TEST(PidText, FollowsTheUnsignedDecimalRule) {
    // One leading plus and any leading zeros pass, but white space does not, not even a final
    // newline. The largest value is 2^64 - 1; one more must give nothing rather than wrap to 0.
    const ParseCase cases[] = {
        {"4242", 4242},
        {"+4242", 4242},
        {"0", 0},
        {"007", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},  // one above the largest value
        {"99999999999999999999", std::nullopt},
        {"4242\n", std::nullopt},
        {" 4242", std::nullopt},
        {"4242 ", std::nullopt},
        {"-4242", std::nullopt},
        {"++4242", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"42a", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_pid_text(c.text), c.expected) << "text: \"" << c.text << "\"";
    }
}

TEST(PidFile, WritesTheBareDecimalPidWithMode0777) {
    test_support::TempDir dir;
    const std::string path = (dir.path() / "ipc_service.pid").string();
    // The leftover is longer than the pid, so a write without truncation would show as "31337h
    // longer leftover text".
    write_text(path, "a much longer leftover text");

    ASSERT_TRUE(write_pid_file(path, 31337).ok());

    EXPECT_EQ(test_support::read_file(path), "31337");
    EXPECT_EQ(mode_of(path), 0777u);
}

TEST(PidFile, NeverWritesThroughAPlantedLink) {
    test_support::TempDir dir;
    const std::string victim = (dir.path() / "victim").string();
    write_text(victim, "precious");
    ::chmod(victim.c_str(), 0600);
    const std::string path = (dir.path() / "ipc_service.pid").string();
    std::filesystem::create_symlink(victim, path);

    EXPECT_FALSE(write_pid_file(path, 31337).ok());

    // Both content and mode are compared, because opening with truncation would empty the target
    // and a chmod on the path would follow the link to it.
    EXPECT_EQ(test_support::read_file(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0600u);
}

TEST(PidFile, NeverWritesIntoALinkedFolder) {
    test_support::TempDir dir;
    std::filesystem::create_directory(dir.path() / "real");
    // Here the link is the parent folder and "ipc.pid" itself is an ordinary name, so refusing
    // links in the last path component alone would not pass this test.
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "linked");

    EXPECT_FALSE(write_pid_file((dir.path() / "linked" / "ipc.pid").string(), 1).ok());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "real" / "ipc.pid"));
}

TEST(PidFile, ReadsTextOrNothing) {
    test_support::TempDir dir;
    const std::string path = (dir.path() / "ipc_service.pid").string();
    EXPECT_EQ(read_pid_file(path), std::nullopt);  // missing

    write_text(path, "+12\n");
    // The text comes back untrimmed; judging it is left to parse_pid_text, which refuses this
    // newline.
    EXPECT_EQ(read_pid_file(path), std::optional<std::string>("+12\n"));

    // The byte 0xff never occurs in UTF-8. The whole text is dropped, with the valid "12", yet the
    // result stays distinct from the nullopt of a missing file.
    write_text(path, "12\xff");
    EXPECT_EQ(read_pid_file(path), std::optional<std::string>(""));  // not UTF-8: empty
}

// Any user can plant an entry under the pid file's name before the service starts.
TEST(PidFile, APlantedFifoOrHugeFileReadsAsNoContent) {
    test_support::TempDir dir;
    const std::string path = (dir.path() / "ipc_service.pid").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // Without a writer, a blocking open of the FIFO would never return: read on a thread of its
    // own, and open the writing end ourselves should it still wait.
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto read = result->get_future();
    std::thread([result, path] { result->set_value(read_pid_file(path)); }).detach();
    if (read.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The waiting open counts as a reader, so this open succeeds; closing it ends the read.
        ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
        read.wait();
        FAIL() << "reading a FIFO waited for a writer";
    }
    EXPECT_EQ(read.get(), std::optional<std::string>(""));
    // Writing fails at once (no reader) and leaves the FIFO as it is.
    EXPECT_FALSE(write_pid_file(path, 12).ok());
    EXPECT_TRUE(std::filesystem::is_fifo(path));

    std::filesystem::remove(path);
    write_text(path, std::string(64 * 1024, '0'));
    EXPECT_EQ(read_pid_file(path), std::optional<std::string>(std::string(64 * 1024, '0')));
    write_text(path, std::string(64 * 1024 + 1, '0'));
    EXPECT_EQ(read_pid_file(path), std::optional<std::string>(""));
}

TEST(PidFile, ALinkReadsAsNoFile) {
    test_support::TempDir dir;
    const std::string target = (dir.path() / "elsewhere").string();
    write_text(target, "1");
    const std::string path = (dir.path() / "ipc_service.pid").string();
    std::filesystem::create_symlink(target, path);

    // The target exists and holds a valid pid, so nullopt can come only from the link.
    EXPECT_EQ(read_pid_file(path), std::nullopt);
}

}  // namespace
