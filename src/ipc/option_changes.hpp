// The reactions to a change of the options, the proxy or both configuration records: the
// snapshot of the watched options taken before a change, the comparison after it (TLS caches,
// server restart, audio restart, voice-call input device), the NAT-type retest when the way the
// service reaches the network changed, and the voice-call input device itself.
//
// The service runs no rendezvous connection and no audio service: a server restart and an audio
// restart are log lines only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "subsystems.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::ipc {

inline constexpr std::string_view kAudioTarget = "libtarnwick::server::audio_service";
inline constexpr std::string_view kAudioRestart = "restart the audio service, freezing now...";

struct WatchedOptions {
    std::string stop_service;
    std::vector<std::string> rendezvous_servers;
    std::string audio_input;
    std::string voice_call_input;
    std::string allow_websocket;
    std::string disable_udp;
    std::string allow_insecure_tls_fallback;
    std::string api_server;
    std::string lan_mode;

    bool operator==(const WatchedOptions&) const = default;
};

// The watched values as they are now, read under one read lock of the settings record.
WatchedOptions capture_watched_options(wmx_common::config::ConfigStore& store);
// Compares a snapshot taken now with `before` and reacts; at most one "server restart" line.
void react_to_option_changes(const WatchedOptions& before, wmx_common::config::ConfigStore& store,
                             Subsystems& subsystems);
// No proxy and no WebSocket ("allow-websocket" exactly "Y").
bool is_direct_network(wmx_common::config::ConfigStore& store);
// Starts the NAT-type test when the direct network state differs from `before`.
void retest_nat_on_network_change(bool before, wmx_common::config::ConfigStore& store,
                                  Subsystems& subsystems);
std::optional<std::string> find_privacy_mode_impl_key(const wmx_common::config::StringMap& map);

// The voice-call input device (`VOICE_CALL_INPUT_DEVICE`, memory only): a new name replaces the
// stored one and logs the audio restart; the same name again does nothing.
void set_voice_call_input_device(const std::string& device);
std::optional<std::string> get_voice_call_input_device();

}  // namespace tarnwick::ipc
