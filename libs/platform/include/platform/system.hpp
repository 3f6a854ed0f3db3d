// Facts about the machine, the user and the process that the service asks the OS for.
//
// The service uses the process-wide `real_system()`. Everything that keeps state built from these
// facts takes a `System&`, so a test can hand in its own home folder, host name, machine id,
// clock and pid and never touch the real home folder.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace platform {

using MacAddress = std::array<std::uint8_t, 6>;

class System {
  public:
    virtual ~System() = default;

    // $HOME when set and not empty, else the home folder of the current user's password entry.
    virtual std::optional<std::filesystem::path> home_dir() = 0;
    // The host name as the OS reports it (at most 255 bytes, not checked for UTF-8).
    virtual Result<std::string> host_name() = 0;
    // The first interface, in the OS's order, that is not a loopback and has a six-byte
    // link-layer address that is not all zero.
    virtual std::optional<MacAddress> mac_address() = 0;
    // The account name of the effective user (not checked for UTF-8).
    virtual Result<std::string> user_name() = 0;
    virtual uid_t effective_uid() = 0;
    virtual std::uint32_t pid() = 0;
    // Whether a process with this id exists, ours or another user's.
    virtual bool process_alive(std::uint32_t pid) = 0;
    // A number that differs between the threads of the process; 1 for the first thread asking.
    virtual std::uint64_t thread_number() = 0;
    // The machine's platform UUID, 36 characters in upper-case 8-4-4-4-12 form.
    virtual Result<std::string> machine_uuid() = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    // Sleeps the whole duration; a sleep cut short by a signal resumes for the rest.
    virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The process-wide implementation over the real OS; never destroyed.
System& real_system();

// The calling thread's process-unique number: 1 for the first thread that asks, 2 for the next...
std::uint64_t current_thread_number();

// Linux: forms the platform UUID from the text of a machine-id file (32 hexadecimal digits and an
// optional line break). Fails on any other content.
Result<std::string> machine_uuid_from_machine_id(std::string_view machine_id_text);

}  // namespace platform
