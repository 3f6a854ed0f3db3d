// Watched options, their comparison after a change, and the voice-call input device.
#include "ipc/option_changes.hpp"

#include <mutex>

#include "platform/log.hpp"
#include "rendezvous_mediator.hpp"

namespace tarnwick::ipc {

namespace {

using wmx_common::config::ConfigStore;

// Takes a snapshot of the watched options, compares a later one with it and triggers whatever the
// differences call for. A caller must capture the snapshot before it stores new options and react
// afterwards, since the reaction reads the store again as it is then. The proxy and WebSocket
// check works by the same before-and-after pattern. The voice-call device is kept apart in one
// process-wide holder under its own mutex, because both an option change and a direct call can set
// it.
struct VoiceCallDevice {
    std::mutex mutex;
    std::optional<std::string> device;
};

VoiceCallDevice& voice_call_device() {
    // Allocated once and never freed, so the mutex and the name stay valid for threads still
    // running while other statics are destroyed at exit.
    static auto* holder = new VoiceCallDevice();  // VOICE_CALL_INPUT_DEVICE
    return *holder;
}

// Whether any of the options whose change restarts the server connection changed.
bool restart_option_changed(const WatchedOptions& before, const WatchedOptions& now) {
    // The server lists are compared element by element, so the same servers in another order count
    // as a change.
    return now.stop_service != before.stop_service ||
           now.rendezvous_servers != before.rendezvous_servers ||
           now.allow_websocket != before.allow_websocket || now.disable_udp != before.disable_udp ||
           now.api_server != before.api_server || now.lan_mode != before.lan_mode;
}

}  // namespace

// One read lock for all nine values, so a snapshot never mixes options from before and after a
// store on another thread.
WatchedOptions capture_watched_options(ConfigStore& store) {
    return store.options().read_settings([](const wmx_common::config::SettingsView& settings) {
        WatchedOptions watched;
        watched.stop_service = settings.get_option("stop-service");
        watched.rendezvous_servers = wmx_common::config::rendezvous_servers_in(settings);
        watched.audio_input = settings.get_option("audio-input");
        watched.voice_call_input = settings.get_option("voice-call-input");
        watched.allow_websocket = settings.get_option("allow-websocket");
        watched.disable_udp = settings.get_option("disable-udp");
        watched.allow_insecure_tls_fallback = settings.get_option("allow-insecure-tls-fallback");
        watched.api_server = settings.get_option("api-server");
        watched.lan_mode = settings.get_option("corvex-lan-mode");
        return watched;
    });
}

void react_to_option_changes(const WatchedOptions& before, ConfigStore& store,
                             Subsystems& subsystems) {
    const auto now = capture_watched_options(store);
    // The else keeps this to one restart request when the TLS fallback and, say, the API server
    // change together.
    if (now.allow_insecure_tls_fallback != before.allow_insecure_tls_fallback) {
        subsystems.tls_caches.reset_tls_caches();
        request_server_restart();
    } else if (restart_option_changed(before, now)) {
        request_server_restart();
    }
    if (now.audio_input != before.audio_input) {
        LOG_INFO(kAudioTarget, "{}", kAudioRestart);
    }
    if (now.voice_call_input != before.voice_call_input) {
        set_voice_call_input_device(now.voice_call_input);
    }
}

bool is_direct_network(ConfigStore& store) {
    if (store.proxy().get_socks()) {
        return false;
    }
    // Just the exact text "Y" turns WebSocket on; "y" or an empty value still counts as direct.
    return store.options().get_option("allow-websocket") != "Y";
}

// `before` has to come from is_direct_network ahead of the change. Swapping one proxy for another
// leaves it false both times, so no test starts.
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
        // Until the first call the holder has no value, which differs even from an empty name, so
        // a first call with "" is stored and logged.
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
