// The local settings record `LocalConfig`, kept in the file "<app>_local.toml".
//
// The service reads and changes only its `options` (the stored local options); the other fields
// belong to the product's other processes and are held and written back unchanged with every
// store. `LocalSettingsRecord` holds one `LocalConfig` (`LOCAL_CONFIG`), loaded from the file on
// first use. Log target: "wmx_common::config".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "wmx_common/config/held_record.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/record_files.hpp"
#include "wmx_common/config/record_writer.hpp"

namespace wmx_common::config {

struct LocalConfig {
    std::string remote_id;
    std::string kb_layout_type;
    std::array<std::int32_t, 4> size{};
    std::vector<std::string> fav;
    StringMap options;
    StringMap ui_flutter;

    bool operator==(const LocalConfig&) const = default;

    // The local option through its layers on the service's process-wide store; "" when no
    // layer holds it.
    static std::string get_option(const std::string& key);
};

// `read(f)` and `write(f)` run `f` on the held record under the read or the write lock.
class LocalSettingsRecord : public OptionsRecord<LocalConfig> {
  public:
    explicit LocalSettingsRecord(RecordFiles& files);
    LocalSettingsRecord(const LocalSettingsRecord&) = delete;
    LocalSettingsRecord& operator=(const LocalSettingsRecord&) = delete;

    // The record in the file, or the defaults when there is none or it is unusable.
    LocalConfig load();
    // Writes the record through its writer (record_writer.hpp); a failure is only logged.
    void store(const LocalConfig& record);
    // Blocks until every store so far is complete.
    void drain_writes() { writer_.drain(); }

  private:
    RecordFiles& files_;
    RecordWriter writer_;
};

}  // namespace wmx_common::config
