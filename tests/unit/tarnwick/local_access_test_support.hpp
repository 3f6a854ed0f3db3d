// The fixture of the local access tests: a configuration store on a fake platform, the log lines
// of the module, and a count of the files written once the key pair's own store has ended.
#pragma once

#include <string>
#include <vector>

#include "local_access_profiles/records.hpp"
#include "platform/log.hpp"
#include "support/store_test.hpp"

namespace local_access_test {

class LocalAccessTest : public test_support::StoreTest {
  protected:
    // The lines of the local access module, each as "LEVEL message".
    std::vector<std::string> module_lines() {
        std::vector<std::string> lines;
        for (const auto& record : capture->records()) {
            if (record.target == tarnwick::local_access_profiles::kLogTarget) {
                lines.push_back(std::string(platform::log::level_name(record.level)) + " " +
                                record.message);
            }
        }
        return lines;
    }
    // Files renamed into place so far, once the key pair a seal made has been stored.
    int renames() {
        store().device().wait_for_key_pair_stores();
        return fs.renames();
    }

    platform::log::ScopedCapture capture;
};

}  // namespace local_access_test
