// Setting categories of the custom client configuration: the four key tables that say which
// category a setting belongs to, and the routing of one settings object into the option maps.
//
// Display settings say how a remote connection is shown and controlled, local settings belong to
// the user interface on this device, general settings are the main options and policy settings
// say what the distributor allows or hides. Display keys are written with "_" or "-", the others
// with "-". A member name is looked up unchanged in the lookup tables, which hold each key's
// hyphen form, so a known key matches only in its hyphen form; a name that no table holds goes
// to every category under both its hyphen and its underscore form, so that whichever part of the
// product asks for it finds it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "wmx_common/config/names.hpp"
#include "wmx_common/json/value.hpp"

namespace tarnwick::common {

inline constexpr std::array<std::string_view, 29> kDisplaySettingKeys = {
    "view_only",
    "show_monitors_toolbar",
    "collapse_toolbar",
    "show_remote_cursor",
    "follow_remote_cursor",
    "follow_remote_window",
    "zoom-cursor",
    "show_quality_monitor",
    "disable_audio",
    "enable-file-copy-paste",
    "disable_clipboard",
    "lock_after_session_end",
    "privacy_mode",
    "touch-mode",
    "i444",
    "reverse_mouse_wheel",
    "swap-left-right-mouse",
    "displays_as_individual_windows",
    "use_all_my_displays_for_the_remote_session",
    "view_style",
    "terminal-persistent",
    "scroll_style",
    "edge-scroll-edge-thickness",
    "image_quality",
    "custom_image_quality",
    "custom-fps",
    "codec-preference",
    "sync-init-clipboard",
    "trackpad-speed",
};

// The option that sends the user interface's HTTP requests through the core's HTTP client.
inline constexpr std::string_view kUseCoreHttpClientKey = "use-core-http-client";

inline constexpr std::array<std::string_view, 39> kLocalSettingKeys = {
    "theme",
    "lang",
    "enable-confirm-closing-tabs",
    "enable-open-new-connections-in-tabs",
    "use-texture-render",
    "allow-d3d-render",
    "sync-ab-with-recent-sessions",
    "sync-ab-tags",
    "filter-ab-by-intersection",
    "remote-menubar-drag-left",
    "remote-menubar-drag-right",
    "hideAbTagsPanel",
    "remoteMenubarState",
    "peer-sorting",
    "peer-tab-index",
    "peer-tab-order",
    "peer-tab-visible",
    "peer-card-ui-type",
    "current-ab-name",
    "disable-floating-window",
    "floating-window-size",
    "floating-window-untouchable",
    "floating-window-transparency",
    "floating-window-svg",
    "keep-screen-on",
    "keep-awake-during-outgoing-sessions",
    "disable-group-panel",
    "disable-discovery-panel",
    "pre-elevate-service",
    "allow-remote-cm-modification",
    "allow-auto-record-outgoing",
    "video-save-directory",
    "enable-udp-punch",
    "enable-ipv6-punch",
    "touch-mode",
    "show-virtual-mouse",
    "show-virtual-joystick",
    kUseCoreHttpClientKey,
    "allow-ask-for-note",
};

inline constexpr std::array<std::string_view, 57> kGeneralSettingKeys = {
    "access-mode",
    "enable-keyboard",
    "enable-clipboard",
    "enable-file-transfer",
    "enable-camera",
    "enable-terminal",
    "enable-remote-printer",
    "enable-audio",
    "enable-tunnel",
    "enable-remote-restart",
    "enable-record-session",
    "enable-block-input",
    "allow-remote-config-modification",
    "allow-numeric-one-time-password",
    "enable-lan-discovery",
    "corvex-lan-mode",
    "corvex-lan-update-cache",
    "corvex-background-admin-policy",
    "direct-server",
    "direct-access-port",
    "whitelist",
    "allow-auto-disconnect",
    "auto-disconnect-timeout",
    "allow-only-conn-window-open",
    "allow-auto-record-incoming",
    "enable-abr",
    "allow-remove-wallpaper",
    "allow-always-software-render",
    "allow-linux-headless",
    "enable-hwcodec",
    "approve-mode",
    "verification-method",
    "temporary-password-length",
    "proxy-url",
    "proxy-username",
    "proxy-password",
    "custom-rendezvous-server",
    "api-server",
    "key",
    "allow-websocket",
    "preset-address-book-name",
    "preset-address-book-tag",
    "preset-address-book-alias",
    "preset-address-book-password",
    "preset-address-book-note",
    "preset-device-username",
    "preset-device-name",
    "preset-note",
    "enable-directx-capture",
    "enable-android-software-encoding-half-scale",
    "enable-trusted-devices",
    "relay-server",
    "ice-servers",
    "disable-udp",
    "allow-insecure-tls-fallback",
    "keep-awake-during-incoming-sessions",
    "allow-auto-update",
};

inline constexpr std::array<std::string_view, 28> kPolicySettingKeys = {
    "display-name",
    "avatar",
    "preset-device-group-name",
    "preset-user-name",
    "preset-strategy-name",
    "remove-preset-password-warning",
    "hide-security-settings",
    "hide-network-settings",
    "hide-server-settings",
    "hide-proxy-settings",
    "hide-remote-printer-settings",
    "hide-websocket-settings",
    "hide-username-on-card",
    "hide-help-cards",
    "default-connect-password",
    "hide-tray",
    "one-way-clipboard-redirection",
    "allow-logon-screen-password",
    "one-way-file-transfer",
    "allow-https-21114",
    "allow-hostname-as-id",
    "register-device",
    "hide-powered-by-me",
    "main-window-always-on-top",
    "file-transfer-max-files",
    "disable-change-permanent-password",
    "disable-change-id",
    "disable-unlock-pin",
};

// A key table as a map from each key's hyphen form (every "_" replaced by "-") to the key as
// the table writes it.
using SettingLookup = std::unordered_map<std::string, std::string_view>;

struct SettingLookupTables {
    SettingLookup display;
    SettingLookup local;
    SettingLookup general;
    SettingLookup policy;
};

SettingLookupTables build_setting_lookup_tables();

// Routes the text members of one settings object into the option maps: "default-settings" with
// `is_override` false (the default maps), "override-settings" with it true (the override maps);
// policy keys go to the policy map either way. Members are taken in ascending byte order of
// their names, the last of a repeated name counting; members whose value is not a text are
// skipped, and a value that is not an object changes nothing. An entry replaces one of the same
// key.
void apply_custom_settings(const wmx_common::json::Value& settings,
                           const SettingLookupTables& tables, bool is_override,
                           wmx_common::config::SettingsMaps& maps);

}  // namespace tarnwick::common
