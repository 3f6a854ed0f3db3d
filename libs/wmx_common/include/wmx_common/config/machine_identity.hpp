// The machine identity: the platform UUID, read once and kept for the life of the store, with
// the device public key standing in while the UUID cannot be read.
//
// Log target: "wmx_common".
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace wmx_common {

using Bytes = std::vector<std::uint8_t>;

// What the machine identity and the sealed forms need from the device record's key pair.
class DeviceKeys {
  public:
    virtual ~DeviceKeys() = default;
    // The public key of `DeviceRecord::get_key_pair` (which may generate and store a pair).
    virtual Bytes key_pair_public_key() = 0;
    // The public key of the cached pair, else of the pair in the record file (which then fills
    // the cache); nullopt when the device has none.
    virtual std::optional<Bytes> cached_or_stored_public_key() = 0;
};

class MachineIdentity {
  public:
    static constexpr int kMaxErrorLines = 30;

    MachineIdentity(platform::System& system, DeviceKeys& keys);

    // The platform UUID as bytes; the device public key when the UUID cannot be read.
    Bytes get_machine_uid();

  private:
    void init_machine_uid();
    void remember(const std::string& uid);
    std::optional<std::string> known() const;
    void log_failure(const std::string& error);

    platform::System& system_;
    DeviceKeys& keys_;
    std::once_flag init_once_;
    mutable std::mutex mutex_;
    std::optional<std::string> uid_;   // MACHINE_UID: set at most once
    std::atomic<int> error_count_{0};  // MACHINE_UID_ERROR_COUNT
};

}  // namespace wmx_common
