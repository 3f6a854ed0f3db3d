#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(MachineUuid, IsTheKeyedHashOfTheMachineIdInUuidForm) {
    // Expected value computed apart with Python's hmac/hashlib over the same application id.
    auto uuid = platform::machine_uuid_from_machine_id("0123456789abcdef0123456789abcdef\n");
    ASSERT_TRUE(uuid.ok()) << uuid.error().text;
    EXPECT_EQ(*uuid, "00BA6929-F9F4-4577-9F08-8A3871F7D055");
    // The machine id itself never shows through.
    EXPECT_EQ(uuid->find("0123"), std::string::npos);
}

TEST(MachineUuid, RejectsTextThatIsNotAMachineId) {
    for (const char* text :
         {"", "\n", "uninitialized\n", "0123456789abcdef0123456789abcde",
          "0123456789abcdef0123456789abcdef0", "0123456789abcdef0123456789abcdeg",
          "0123456789abcdef0123456789abcdef\n\n"}) {
        EXPECT_FALSE(platform::machine_uuid_from_machine_id(text).ok()) << text;
    }
}

TEST(MachineUuid, RealMachineGivesTheSameUuidEveryTime) {
    auto first = platform::real_system().machine_uuid();
    if (!first.ok()) {
        GTEST_SKIP() << "no machine id here: " << first.error().text;
    }
    EXPECT_TRUE(std::regex_match(
        *first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << *first;
    auto second = platform::real_system().machine_uuid();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second);
}

TEST(ThreadNumber, DiffersBetweenThreadsAndStaysForOneThread) {
    const std::uint64_t mine = platform::current_thread_number();
    EXPECT_EQ(mine, platform::current_thread_number());
    std::vector<std::uint64_t> numbers(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        threads.emplace_back([&numbers, i] { numbers[i] = platform::current_thread_number(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    std::set<std::uint64_t> distinct(numbers.begin(), numbers.end());
    distinct.insert(mine);
    EXPECT_EQ(distinct.size(), numbers.size() + 1);
}

// Restores HOME after a test changes it.
class HomeGuard {
  public:
    HomeGuard() {
        if (const char* home = std::getenv("HOME")) {
            saved_ = home;
        }
    }
    ~HomeGuard() {
        if (saved_) {
            setenv("HOME", saved_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

  private:
    std::optional<std::string> saved_;
};

TEST(HomeDir, TakesHomeAndFallsBackToThePasswordEntryWhenEmptyOrUnset) {
    HomeGuard guard;
    setenv("HOME", "/some/where", 1);
    EXPECT_EQ(platform::real_system().home_dir(), std::filesystem::path("/some/where"));
    setenv("HOME", "", 1);
    const auto from_entry = platform::real_system().home_dir();
    unsetenv("HOME");
    EXPECT_EQ(platform::real_system().home_dir(), from_entry);
    ASSERT_TRUE(from_entry.has_value());
    EXPECT_NE(*from_entry, std::filesystem::path("/some/where"));
}

TEST(MacAddress, WhenPresentIsNotAllZero) {
    const auto mac = platform::real_system().mac_address();
    if (!mac) {
        GTEST_SKIP() << "no non-loopback interface with a link-layer address";
    }
    EXPECT_NE(*mac, (platform::MacAddress{}));
}

}  // namespace
