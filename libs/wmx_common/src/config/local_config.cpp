// The local settings record's load and store.
#include "wmx_common/config/local_config.hpp"

namespace wmx_common::config {
namespace {

// Both load() and store() pass this suffix to the record files, so a stored record is the one the
// next load reads.
constexpr std::string_view kSuffix = "_local";

}  // namespace

LocalSettingsRecord::LocalSettingsRecord(RecordFiles& files)
    : OptionsRecord([this] { return load(); }),
      files_(files),
      writer_(files, std::string(kSuffix)) {}

LocalConfig LocalSettingsRecord::load() {
    return files_.load_config_file<LocalConfig>(kSuffix);
}

void LocalSettingsRecord::store(const LocalConfig& record) {
    writer_.store([this, copy = record] { return files_.config_text(copy); });
}

}  // namespace wmx_common::config
