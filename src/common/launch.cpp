// Launch kind and the relaunch command.
#include "common/launch.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <mutex>

#include "platform/spawn.hpp"

// Keeps the first argument of the process and answers from it how the process was started;
// separately, it starts another program with a reduced set of inherited state. The main function
// has to store the arguments before the first question, because each answer is computed once and
// then kept. The environment declared here is passed on to the started program unchanged.
extern char** environ;

namespace tarnwick::common {

namespace {

// The mutex guards the argument, which stays empty when the process was started without one.
struct ProcessArgs {
    std::mutex mutex;
    std::optional<std::string> first;
};

ProcessArgs& process_args() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit, and the
    // views that first_arg hands out stay valid.
    static auto* args = new ProcessArgs();
    return *args;
}

std::optional<std::string_view> first_arg() {
    auto& args = process_args();
    std::lock_guard lock(args.mutex);
    if (!args.first) {
        return std::nullopt;
    }
    return std::string_view(*args.first);  // never changed after main set it
}

// Reset in the child: the service ignores SIGPIPE, and an ignored signal stays ignored across
// exec.
bool default_sigpipe(posix_spawnattr_t& attr) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    // The empty mask keeps the child from inheriting signals blocked in the calling thread. The
    // flags are what make posix_spawn apply both sets; without them the attributes would be
    // ignored.
    return posix_spawnattr_setsigdefault(&attr, &defaults) == 0 &&
           posix_spawnattr_setsigmask(&attr, &none) == 0 &&
           posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;
}

}  // namespace

bool first_arg_is_server(std::optional<std::string_view> first) {
    return first && *first == "--server";
}

bool first_arg_is_plain_launch(std::optional<std::string_view> first) {
    // "-x" and "server" count as plain, "--server" and "--other" do not.
    return !first || first->size() < 2 || !first->starts_with("--");
}

void remember_process_args(int argc, char** argv) {
    auto& args = process_args();
    std::lock_guard lock(args.mutex);
    if (argc > 1 && argv[1] != nullptr) {
        args.first = argv[1];
    }
}

bool is_server() {
    // A call before remember_process_args would fix the answer at false for the rest of the
    // process.
    static const bool value = first_arg_is_server(first_arg());  // IS_SERVER
    return value;
}

bool is_plain_launch() {
    // Asked too early, this one would stay true, since a missing argument counts as plain.
    static const bool value = first_arg_is_plain_launch(first_arg());  // IS_PLAIN_LAUNCH
    return value;
}

std::string_view relaunch_command() {
    return CORVEX_RELAUNCH_COMMAND;
}

bool spawn_detached(const std::string& command, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // posix_spawn takes pointers to non-const characters. They borrow from the caller's strings,
    // which outlive the call.
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) {
        return false;
    }
    // The file actions are initialised only if the attributes were set, so they are destroyed only
    // inside the branch below.
    bool ok = default_sigpipe(attr) && posix_spawn_file_actions_init(&actions) == 0;
    if (ok) {
        // Only 0 to 2 pass: the sockets and log files of the service stay its own.
        ok = platform::close_from_in_child(actions, 3).ok();
        pid_t pid = 0;
        // The command is used as a path and not searched for in PATH.
        ok = ok && posix_spawn(&pid, command.c_str(), &actions, &attr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    posix_spawnattr_destroy(&attr);
    return ok;
}

}  // namespace tarnwick::common
