// The start of a probe's thread, shared by every probe: the body runs on a detached thread of its
// own; a thread that cannot be created is logged at warn level and the caller goes on.
#pragma once

#include <functional>
#include <string_view>

namespace tarnwick::probes {

// Runs a thread body on a new thread; throws std::system_error when no thread can be created.
using ThreadLauncher = std::function<void(std::function<void()>)>;

// The service's launcher: a detached std::thread.
void launch_detached_thread(std::function<void()> body);

// Starts `body` through `launch`. When the thread cannot be created, logs "Failed to start the
// {name} thread: {reason}" and returns false. An exception escaping `body` is logged at error
// level and ends only that thread.
bool start_probe_thread(std::string_view name, std::function<void()> body,
                        const ThreadLauncher& launch = launch_detached_thread);

}  // namespace tarnwick::probes
