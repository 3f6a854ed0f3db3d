// Machine, user and process facts on Linux: POSIX user and host look-ups, getifaddrs for the
// MAC address and /etc/machine-id for the platform UUID.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>
#include <vector>

#include "platform/system.hpp"

namespace platform {
namespace {

// Answers the questions of the `System` interface from the running OS, asking afresh at each call
// and keeping no state between calls. Look-ups that need the user database go through
// `with_password_entry`, which lends the entry to a callback, and the interface scan leaves the
// choice of address to `mac_of`. Data borrowed from the C library is copied into owned values
// before its buffer or list goes away. Callers reach the one instance through `real_system`.
constexpr const char* kMachineIdFile = "/etc/machine-id";

// Runs `use` on the password entry of `uid`; returns false when there is none.
template <class Fn>
bool with_password_entry(uid_t uid, Fn&& use) {
    // `sysconf` gives -1 when the system sets no fixed size, so the buffer then starts at 16384
    // bytes. Either size is only a first guess.
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry's strings did not fit; the buffer doubles, say from 1024 to 2048
    // bytes, and the look-up runs again.
    while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return false;
    }
    // The entry's strings lie in `buffer`, which ends with this call, so `use` must copy what it
    // wants to keep.
    use(*found);
    return true;
}

std::optional<MacAddress> mac_of(const struct ifaddrs& ifa) {
    // An interface may have no address, so the null test must come before the family is read.
    if (ifa.ifa_addr == nullptr || ifa.ifa_addr->sa_family != AF_PACKET ||
        (ifa.ifa_flags & IFF_LOOPBACK) != 0) {
        return std::nullopt;
    }
    const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(ifa.ifa_addr);
    if (ll->sll_halen != 6) {
        return std::nullopt;
    }
    MacAddress mac{};
    std::copy_n(ll->sll_addr, mac.size(), mac.begin());
    if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) {
        return std::nullopt;
    }
    return mac;
}

class LinuxSystem final : public System {
  public:
    std::optional<std::filesystem::path> home_dir() override {
        if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
            return std::filesystem::path(home);
        }
        std::optional<std::filesystem::path> dir;
        // This goes by the real user id, whereas `user_name` goes by the effective one; the two
        // can differ in a set-user-ID process.
        with_password_entry(::getuid(), [&](const struct passwd& pw) {
            if (pw.pw_dir != nullptr && *pw.pw_dir != '\0') {
                dir = std::filesystem::path(pw.pw_dir);
            }
        });
        return dir;
    }

    Result<std::string> host_name() override {
        char name[HOST_NAME_MAX + 1] = {};
        // The last byte of the zeroed array is never offered to the call, so the name is
        // terminated even if it fills the rest.
        if (::gethostname(name, sizeof name - 1) != 0) {
            return errno_error(errno);
        }
        return std::string(name);
    }

    std::optional<MacAddress> mac_address() override {
        struct ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            return std::nullopt;
        }
        std::optional<MacAddress> mac;
        // The scan stops at the first address accepted; `mac` is a copy, so it outlives the list.
        for (const struct ifaddrs* ifa = list; ifa != nullptr && !mac; ifa = ifa->ifa_next) {
            mac = mac_of(*ifa);
        }
        ::freeifaddrs(list);
        return mac;
    }

    Result<std::string> user_name() override {
        std::string name;
        if (!with_password_entry(::geteuid(), [&](const struct passwd& pw) {
                name = pw.pw_name != nullptr ? pw.pw_name : "";
            })) {
            return Error{"no password entry for the effective user"};
        }
        return name;
    }

    uid_t effective_uid() override { return ::geteuid(); }
    std::uint32_t pid() override { return static_cast<std::uint32_t>(::getpid()); }

    // A signal 0 probes without sending anything; EPERM means the process exists but belongs to
    // another user. Ids that kill() would read as process groups (0, negative) never match one
    // process.
    bool process_alive(std::uint32_t pid) override {
        if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
            return false;
        }
        return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    }
    std::uint64_t thread_number() override { return current_thread_number(); }

    Result<std::string> machine_uuid() override {
        std::ifstream in(kMachineIdFile, std::ios::binary);
        if (!in) {
            return Error{std::string("cannot read ") + kMachineIdFile};
        }
        // The line break may stay in the text, since the parser drops one at the end.
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        return machine_uuid_from_machine_id(text);
    }

    std::chrono::system_clock::time_point now() override {
        return std::chrono::system_clock::now();
    }

    // std::this_thread::sleep_for resumes after EINTR for the remaining time.
    void sleep_for(std::chrono::milliseconds duration) override {
        std::this_thread::sleep_for(duration);
    }
};

}  // namespace

System& real_system() {
    // Initialisation of the local static is thread-safe, and as the object is never deleted, code
    // that runs during process exit can still use it.
    static auto* system = new LinuxSystem();
    return *system;
}

}  // namespace platform
