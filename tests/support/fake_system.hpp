// A platform with injected facts for tests: home folder, host name, MAC address, user, pid,
// thread number, live processes, machine UUID and a clock that moves on by 1 ns at every reading.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>

#include "platform/system.hpp"

namespace test_support {

// Answers the simple queries from public fields, so a test changes a fact by assigning it and the
// next call returns the new value. Those fields have no lock, so set them before other threads use
// the object. The machine UUID and its query count sit behind a mutex instead, and the clock ticks
// and slept total are atomics, so these can be used while other threads run.
class FakeSystem : public platform::System {
  public:
    std::optional<std::filesystem::path> home;
    platform::Result<std::string> host = std::string("test-host");
    std::optional<platform::MacAddress> mac =
        platform::MacAddress{0xa4, 0x83, 0xe7, 0x12, 0x34, 0x56};
    platform::Result<std::string> user = std::string("tester");
    uid_t euid = ::geteuid();
    std::uint32_t process_id = 4242;
    // Starts empty, so even this object's own `process_id` counts as dead until a test inserts it.
    std::set<std::uint32_t> live_pids;  // the processes that `process_alive` finds
    std::uint64_t thread = 1;
    std::chrono::nanoseconds clock_start{1'700'000'000'123'456'789};

    std::optional<std::filesystem::path> home_dir() override { return home; }
    platform::Result<std::string> host_name() override { return host; }
    std::optional<platform::MacAddress> mac_address() override { return mac; }
    platform::Result<std::string> user_name() override { return user; }
    uid_t effective_uid() override { return euid; }
    std::uint32_t pid() override { return process_id; }
    bool process_alive(std::uint32_t pid) override { return live_pids.count(pid) != 0; }
    std::uint64_t thread_number() override { return thread; }

    void set_machine_uuid(platform::Result<std::string> uuid) {
        std::lock_guard lock(mutex_);
        uuid_ = std::move(uuid);
    }
    platform::Result<std::string> machine_uuid() override {
        std::lock_guard lock(mutex_);
        // Counts error results too, so a test can tell whether a caller asked again or kept its
        // first answer.
        ++uuid_queries_;
        return uuid_;
    }
    int uuid_queries() {
        std::lock_guard lock(mutex_);
        return uuid_queries_;
    }

    std::chrono::system_clock::time_point now() override {
        // `fetch_add` returns the old count: the first reading is exactly `clock_start`, the third
        // 2 ns later.
        const auto tick = std::chrono::nanoseconds(ticks_.fetch_add(1));
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(clock_start + tick));
    }
    void sleep_for(std::chrono::milliseconds duration) override {
        // Returns at once and leaves the clock alone; sleeps of 20 and 30 ms make `slept_ms` 50.
        slept_ms_ += static_cast<int>(duration.count());
    }
    int slept_ms() const { return slept_ms_; }

  private:
    std::mutex mutex_;
    platform::Result<std::string> uuid_ = std::string("0F4A3C2E-9B7D-4E1F-A8C6-5D2B7E9F1A3C");
    int uuid_queries_ = 0;
    std::atomic<std::int64_t> ticks_{0};
    std::atomic<int> slept_ms_{0};
};

}  // namespace test_support
