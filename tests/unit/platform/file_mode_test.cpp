// The no-follow mode change: files and socket files change; a link, dangling or not, changes
// nothing, and its target keeps its mode.
#include "platform/file_mode.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// lstat looks at the path itself, so a link reports its own type and mode and not those of its
// target. The result still carries the file type, so callers mask it with 07777 to compare
// permissions or pass it to S_ISSOCK or S_ISLNK.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class FileModeTest : public ::testing::Test {
  protected:
    // The mode is set by a separate chmod because a mode given at creation would be cut down by
    // the umask.
    fs::path file(const char* name, mode_t mode) {
        const fs::path path = dir_.path() / name;
        test_support::write_file(path, "x");
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    test_support::TempDir dir_;
};

TEST_F(FileModeTest, ChangesTheBitsOfFilesAndSocketFiles) {
    const fs::path regular = file("regular", 0600);
    const fs::path socket_file = dir_.path() / "socket";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
    // Binding is what creates the socket file. The file stays when the descriptor is closed, so
    // the mode change has just the path to work with.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    struct Case {
        fs::path path;
        mode_t mode;
    };
    // Each file is first widened and then narrowed, so setting bits and clearing them are both
    // seen: the regular file goes from 0600 to 0777 and then to 0640.
    const Case cases[] = {
        {regular, 0777},
        {regular, 0640},
        {socket_file, 0777},
        {socket_file, 0600},
    };
    for (const auto& c : cases) {
        const auto changed = platform::set_mode_no_follow(c.path.string(), c.mode);
        ASSERT_TRUE(changed.ok()) << c.path << ": " << changed.error().text;
        EXPECT_EQ(mode_of(c.path) & 07777, c.mode) << c.path;
    }
    EXPECT_TRUE(S_ISSOCK(mode_of(socket_file)));
}

TEST_F(FileModeTest, ALinkIsRefusedAndItsTargetKeepsItsMode) {
    const fs::path target = file("target", 0600);
    const fs::path link = dir_.path() / "link";
    fs::create_symlink(target, link);
    const fs::path dangling = dir_.path() / "dangling";
    fs::create_symlink(dir_.path() / "nowhere", dangling);

    // 0777 differs from the target's 0600, so a call that followed the link would show up in the
    // next check.
    EXPECT_FALSE(platform::set_mode_no_follow(link.string(), 0777).ok());
    EXPECT_EQ(mode_of(target) & 07777, 0600u);
    EXPECT_TRUE(S_ISLNK(mode_of(link)));

    EXPECT_FALSE(platform::set_mode_no_follow(dangling.string(), 0777).ok());
    EXPECT_FALSE(fs::exists(dir_.path() / "nowhere"));
}

TEST_F(FileModeTest, AMissingFileIsNotFound) {
    const auto changed = platform::set_mode_no_follow((dir_.path() / "missing").string(), 0777);
    ASSERT_FALSE(changed.ok());
    EXPECT_EQ(changed.error().kind, platform::IoKind::not_found);
    // The raw errno is kept next to the portable kind, and both have to name the same failure.
    EXPECT_EQ(changed.error().os_error, ENOENT);
}

}  // namespace
