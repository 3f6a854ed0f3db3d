// Watched options, their comparison after a change, and the voice-call input device.
#include "ipc/option_changes.hpp"

#include <mutex>

#include "platform/log.hpp"
#include "rendezvous_mediator.hpp"

namespace tarnwick::ipc {

namespace {

using wmx_common::config::ConfigStore;

struct VoiceCallDevice {
    std::mutex mutex;
    std::optional<std::string> device;
};

VoiceCallDevice& voice_call_device() {
    static auto* holder = new VoiceCallDevice();  // VOICE_CALL_INPUT_DEVICE
    return *holder;
}

// The first of the restart-worthy options, in their order, whose value changed.
bool restart_option_changed(const WatchedOptions& before, ConfigStore& store) {
    auto& options = store.options();
    return options.get_option("stop-service") != before.stop_service ||
           store.rendezvous().get_rendezvous_servers() != before.rendezvous_servers ||
           options.get_option("allow-websocket") != before.allow_websocket ||
           options.get_option("disable-udp") != before.disable_udp ||
           options.get_option("api-server") != before.api_server ||
           options.get_option("corvex-lan-mode") != before.lan_mode;
}

}  // namespace

WatchedOptions capture_watched_options(ConfigStore& store) {
    auto& options = store.options();
    WatchedOptions watched;
    watched.stop_service = options.get_option("stop-service");
    watched.rendezvous_servers = store.rendezvous().get_rendezvous_servers();
    watched.audio_input = options.get_option("audio-input");
    watched.voice_call_input = options.get_option("voice-call-input");
    watched.allow_websocket = options.get_option("allow-websocket");
    watched.disable_udp = options.get_option("disable-udp");
    watched.allow_insecure_tls_fallback = options.get_option("allow-insecure-tls-fallback");
    watched.api_server = options.get_option("api-server");
    watched.lan_mode = options.get_option("corvex-lan-mode");
    return watched;
}

void react_to_option_changes(const WatchedOptions& before, ConfigStore& store,
                             Subsystems& subsystems) {
    auto& options = store.options();
    if (options.get_option("allow-insecure-tls-fallback") != before.allow_insecure_tls_fallback) {
        subsystems.tls_caches.reset_tls_caches();
        request_server_restart();
    } else if (restart_option_changed(before, store)) {
        request_server_restart();
    }
    if (options.get_option("audio-input") != before.audio_input) {
        LOG_INFO(kAudioTarget, "{}", kAudioRestart);
    }
    auto voice = options.get_option("voice-call-input");
    if (voice != before.voice_call_input) {
        set_voice_call_input_device(voice);
    }
}

bool is_direct_network(ConfigStore& store) {
    if (store.proxy().get_socks()) {
        return false;
    }
    return store.options().get_option("allow-websocket") != "Y";
}

void retest_nat_on_network_change(bool before, ConfigStore& store, Subsystems& subsystems) {
    if (is_direct_network(store) != before) {
        subsystems.probes.test_nat_type();
    }
}

std::optional<std::string> find_privacy_mode_impl_key(const wmx_common::config::StringMap& map) {
    const auto found = map.find("privacy-mode-impl-key");
    if (found == map.end()) {
        return std::nullopt;
    }
    return found->second;
}

void set_voice_call_input_device(const std::string& device) {
    auto& holder = voice_call_device();
    {
        std::lock_guard lock(holder.mutex);
        if (holder.device == device) {
            return;
        }
        holder.device = device;
    }
    LOG_INFO(kAudioTarget, "{}", kAudioRestart);
}

std::optional<std::string> get_voice_call_input_device() {
    auto& holder = voice_call_device();
    std::lock_guard lock(holder.mutex);
    return holder.device;
}

}  // namespace tarnwick::ipc
