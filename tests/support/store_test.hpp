// A configuration store on a fake platform with its home folder in a fresh temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/fake_system.hpp"
#include "support/fault_fs.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

namespace test_support {

inline constexpr const char* kUuid = "0F4A3C2E-9B7D-4E1F-A8C6-5D2B7E9F1A3C";

class StoreTest : public ::testing::Test {
  protected:
    StoreTest() { system.home = temp.path() / "home"; }

    wmx_common::config::ConfigStore& store() {
        if (!store_) {
            store_ = std::make_unique<wmx_common::config::ConfigStore>(system, fs);
        }
        return *store_;
    }
    // Drops the store, as a process end would, so the next `store()` starts afresh.
    void restart() { store_.reset(); }

    std::filesystem::path config_file() { return store().files().file_path(""); }

    TempDir temp;
    FakeSystem system;
    FaultFs fs;

  private:
    std::unique_ptr<wmx_common::config::ConfigStore> store_;
};

}  // namespace test_support
