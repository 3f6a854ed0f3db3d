// Process-wide registries that requests read: the active connections (`ACTIVE_CONNECTIONS`) and
// the options snapshot of the privacy-mode initialisation (`UI_OPTIONS`).
//
// Each is a class a test creates on its own; the service's instance is created on first use and
// never destroyed. Each guards its state with its own mutex, held for one operation only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/data_channel.hpp"
#include "wmx_common/config/names.hpp"

namespace tarnwick::common {

// The kind of connection that `VideoConnCount` counts.
inline constexpr std::uint8_t kVideoConnectionKind = 0;

struct ActiveConnection {
    std::uint8_t kind = kVideoConnectionKind;
    // The local access profile the connection was granted through, if any.
    std::optional<std::string> local_access_profile_id;
    // The connection's channel of `Data` messages, if it has one.
    std::optional<ipc::DataSender> sender;
};

class ActiveConnections {
  public:
    static ActiveConnections& global();

    void add(ActiveConnection connection);
    // The records whose kind is `kVideoConnectionKind`.
    std::size_t count_video_connections() const;
    // Copies, in list order, of the senders of the connections granted through this profile
    // (exact comparison), taken under the list's lock; entries without a sender count as none.
    struct ProfileSessions {
        std::size_t matched = 0;
        std::vector<ipc::DataSender> senders;
    };
    ProfileSessions sessions_of_profile(std::string_view profile_id) const;

  private:
    mutable std::mutex mutex_;
    std::vector<ActiveConnection> connections_;
};

// `ActiveConnections::global().count_video_connections()`. Nothing in this service adds records,
// so it is 0.
std::size_t count_video_connections();

// The options as they were at the first look-up that needed them; later option changes do not
// reach it. Built-in option values always win.
class UiOptions {
  public:
    using BuiltinLookup = std::function<std::optional<std::string>(std::string_view key)>;
    using OptionsLoader = std::function<wmx_common::config::StringMap()>;

    UiOptions(BuiltinLookup builtin, OptionsLoader load_options);

    // The built-in value when the built-in table has one (the snapshot is then not taken);
    // otherwise the snapshot's value, or the empty text.
    std::string get_option(std::string_view key);

  private:
    BuiltinLookup builtin_;
    OptionsLoader load_options_;
    std::mutex mutex_;
    std::optional<wmx_common::config::StringMap> snapshot_;
};

namespace ui_interface {

// The option for the privacy-mode initialisation, from the service's `UiOptions` (built on the
// built-in table and `Config::get_options`).
std::string get_option(std::string_view key);

}  // namespace ui_interface

}  // namespace tarnwick::common
