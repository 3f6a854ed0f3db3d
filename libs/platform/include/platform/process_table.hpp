// The process table: the name of any process of the machine, looked up by its id.
//
// A process's name is the file name of the executable it was started from, as the OS keeps it
// for every process and lets every user read it (on Linux the kernel's command name, which it
// cuts to 15 bytes). Both names that the IPC server compares come from the same source, so they
// are cut alike. The service uses `real_process_table()`; tests hand in their own table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class ProcessTable {
  public:
    virtual ~ProcessTable() = default;

    // The name of the process with this id, or nothing when there is no such process.
    virtual std::optional<std::string> process_name(std::uint32_t pid) = 0;
};

// The process-wide table over the OS; never destroyed.
ProcessTable& real_process_table();

}  // namespace platform
