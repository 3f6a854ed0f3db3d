// Helpers for the IPC tests: a process table with injected names and a folder short enough for
// socket paths. The runtime helpers are in support/io_run.hpp.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/process_table.hpp"
#include "support/temp_dir.hpp"

namespace ipc_test {

class FakeProcessTable : public platform::ProcessTable {
  public:
    std::map<std::uint32_t, std::string> names;

    std::optional<std::string> process_name(std::uint32_t pid) override {
        const auto found = names.find(pid);
        if (found == names.end()) {
            return std::nullopt;
        }
        return found->second;
    }
};

// A fresh folder under /tmp (socket paths must stay within 103 bytes), removed at the end.
class ShortTempDir : public test_support::TempDir {
  public:
    ShortTempDir() : TempDir("/tmp", "cvx") {}

    std::string file(const std::string& name) const { return (path() / name).string(); }
};

}  // namespace ipc_test
