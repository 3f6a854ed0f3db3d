// The reactions to a change of the options, the proxy or both records, on a store of their own:
// the snapshot of the watched options from every layer, at most one server restart per change,
// the TLS cache reset, the audio restart and voice-call device, and the NAT-type retest when the
// way to the network changed.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handler_test_support.hpp"
#include "ipc/option_changes.hpp"

namespace {

namespace data = tarnwick::ipc::data;
using handler_test::HandlerTest;
using tarnwick::ipc::Data;
using tarnwick::ipc::kAudioRestart;
using wmx_common::config::Socks5Server;
using wmx_common::config::StringMap;

const Socks5Server kProxy{"127.0.0.1:1080", "user", "pass"};

// Keys and values are inserted without JSON escaping, so they must hold no quotes or backslashes.
// In the format strings a doubled brace stands for one literal brace.
std::string options_request(const StringMap& options) {
    std::string members;
    for (const auto& [key, value] : options) {
        members += fmt::format(R"({}"{}":"{}")", members.empty() ? "" : ",", key, value);
    }
    return fmt::format(R"({{"t":"Options","c":{{{}}}}})", members);
}

// What a change led to.
struct Reactions {
    // The tables fill these four by position: {1, 0, 1, 0} is one server restart and one NAT test.
    std::size_t restarts = 0;
    std::size_t tls_resets = 0;
    std::size_t nat_tests = 0;
    std::size_t audio_restarts = 0;

    bool operator==(const Reactions&) const = default;
};

// Lets GoogleTest print the counts when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reactions& r) {
    return out << "{restarts " << r.restarts << ", tls resets " << r.tls_resets << ", nat tests "
               << r.nat_tests << ", audio restarts " << r.audio_restarts << "}";
}

class OptionChangeTest : public HandlerTest {
  protected:
    // Clears what earlier requests left: calls, log lines, and a voice-call device that no case
    // names, so that a change of "voice-call-input" always counts.
    void start_counting() {
        // Comes before the clearing, because setting the device can itself log an audio restart,
        // which would then be counted for the case.
        tarnwick::ipc::set_voice_call_input_device("device of no case");
        fakes.calls.clear();
        logs->clear();
    }
    Reactions reactions() {
        auto calls = [this](std::string_view call) {
            return static_cast<std::size_t>(
                std::count(fakes.calls.begin(), fakes.calls.end(), call));
        };
        // Restarts of the server and of audio are counted from log lines, the other two from the
        // calls the fakes recorded.
        return {logged("server restart"), calls("reset_tls_caches"), calls("test_nat_type"),
                logged(kAudioRestart)};
    }
};

TEST_F(OptionChangeTest, AnOptionsStoreReactsOnceToWhatChanged) {
    struct Case {
        std::string what;
        StringMap stored;
        StringMap sent;
        bool proxy;
        Reactions want;
    };
    const StringMap some{{"stop-service", "N"}, {"audio-input", "Mic"}, {"other", "1"}};
    // A restart is due once however many watched options differ, while audio and voice-call input
    // each cause an audio restart of their own. Lower-case "y" is a changed text and so restarts
    // the server, but it does not turn WebSocket on, so the way out is the same and no NAT test
    // follows. Behind a proxy, switching WebSocket on does not change the way out either.
    const Case cases[] = {
        {"the same options", some, some, false, {}},
        {"an unwatched option",
         some,
         {{"stop-service", "N"}, {"audio-input", "Mic"}, {"other", "2"}},
         false,
         {}},
        {"TLS fallback only", {}, {{"allow-insecure-tls-fallback", "Y"}}, false, {1, 1, 0, 0}},
        {"TLS fallback with two restart options",
         {},
         {{"allow-insecure-tls-fallback", "Y"}, {"stop-service", "Y"}, {"disable-udp", "Y"}},
         false,
         {1, 1, 0, 0}},
        {"stop-service", {}, {{"stop-service", "Y"}}, false, {1, 0, 0, 0}},
        {"stop-service removed", {{"stop-service", "Y"}}, {}, false, {1, 0, 0, 0}},
        {"disable-udp", {}, {{"disable-udp", "Y"}}, false, {1, 0, 0, 0}},
        {"LAN mode", {}, {{"corvex-lan-mode", "Y"}}, false, {1, 0, 0, 0}},
        {"server list", {}, {{"rendezvous-servers", "a.example.net"}}, false, {1, 0, 0, 0}},
        {"WebSocket on, no proxy", {}, {{"allow-websocket", "Y"}}, false, {1, 0, 1, 0}},
        {"WebSocket lower-case y", {}, {{"allow-websocket", "y"}}, false, {1, 0, 0, 0}},
        {"WebSocket on behind a proxy", {}, {{"allow-websocket", "Y"}}, true, {1, 0, 0, 0}},
        {"WebSocket off, no proxy", {{"allow-websocket", "Y"}}, {}, false, {1, 0, 1, 0}},
        {"audio input", {}, {{"audio-input", "Mic"}}, false, {0, 0, 0, 1}},
        {"audio and voice-call input",
         {},
         {{"audio-input", "Mic"}, {"voice-call-input", "Headset"}},
         false,
         {0, 0, 0, 2}},
        // The API server is a built-in option: nothing sent changes it.
        {"API server", {}, {{"api-server", "https://elsewhere.example"}}, false, {}},
    };
    // With a serial of 3 the stored list would not be in force, and the server list row would show
    // no change and no restart.
    store().rendezvous().set_serial(4);  // a stored server list is in force
    for (const auto& c : cases) {
        // The state before the change is written straight to the store, and counting starts only
        // after that, so the reactions belong to the request alone.
        store().options().set_options(c.stored);
        store().proxy().set_socks(c.proxy ? std::optional(kProxy) : std::nullopt);
        start_counting();
        EXPECT_EQ(reply(options_request(c.sent)), R"({"t":"Options","c":null})") << c.what;
        EXPECT_EQ(reactions(), c.want) << c.what;
    }
}

TEST_F(OptionChangeTest, ThePrivacyModeKeySwitchesTheImplementationEvenUnchanged) {
    // The same options are stored and sent, so no comparison can find a difference. The switch
    // must come from the key being present in the request.
    const StringMap options{{"privacy-mode-impl-key", "impl_a"}};
    store().options().set_options(options);
    start_counting();

    EXPECT_EQ(reply(options_request(options)), R"({"t":"Options","c":null})");
    // The whole call list is compared, which also rules out a TLS cache reset and a NAT test.
    EXPECT_EQ(fakes.calls, handler_test::Calls{"switch_privacy_mode_impl impl_a"});
}

TEST_F(OptionChangeTest, AProxyStoreAlwaysRestartsAndRetestsOnANewWayOut) {
    struct Case {
        std::string what;
        std::optional<Socks5Server> before;
        std::string websocket;
        Socks5Server sent;
        std::optional<Socks5Server> after;
        std::size_t nat_tests;
    };
    // An empty server clears the proxy even when a user and a password are sent with it. Clearing
    // it while WebSocket is on causes no NAT test, since the connection does not become a direct
    // one. The unchanged proxy still restarts the server, but without a test.
    const Case cases[] = {
        {"cleared", kProxy, "", {"", "user", "pass"}, std::nullopt, 1},
        {"cleared over WebSocket", kProxy, "Y", {"", "", ""}, std::nullopt, 0},
        {"unchanged", kProxy, "", kProxy, kProxy, 0},
        {"a first proxy", std::nullopt, "", kProxy, kProxy, 1},
    };
    for (const auto& c : cases) {
        store().proxy().set_socks(c.before);
        store().options().set_option("allow-websocket", c.websocket);
        start_counting();
        // A proxy store has no answer, unlike an options store, which is answered with a null
        // content.
        EXPECT_EQ(reply(Data{data::Socks{c.sent}}), std::nullopt) << c.what;
        EXPECT_EQ(store().proxy().get_socks(), c.after) << c.what;
        EXPECT_EQ(reactions(), (Reactions{1, 0, c.nat_tests, 0})) << c.what;
        EXPECT_EQ(handler_lines(), std::vector<std::string>{"socks updated"}) << c.what;
    }
}

TEST_F(OptionChangeTest, ARecordsStoreComparesTheOptionsButNeverRetests) {
    store().proxy().set_socks(kProxy);
    auto device = store().device().get_config();
    auto settings = store().settings_record().get();
    // Dropping the proxy would bring a NAT test if it came as a proxy store. Here it comes
    // together with a new server list, and the result must be one restart and no test.
    settings.socks.reset();
    // Puts the new server list in force along with the record that carries it.
    settings.serial = 4;
    settings.options["rendezvous-servers"] = "a.example.net";
    start_counting();

    EXPECT_EQ(reply(Data{data::SyncConfig{std::pair{device, settings}}}),
              R"({"t":"SyncConfig","c":null})");
    EXPECT_EQ(store().proxy().get_socks(), std::nullopt);
    EXPECT_EQ(reactions(), (Reactions{1, 0, 0, 0}));
}

TEST_F(OptionChangeTest, TheVoiceCallDeviceRestartsAudioOnlyWhenItChanges) {
    start_counting();
    // Counted from the device set by start_counting(): "Headset" is a change, its repeat is not,
    // and the empty name and the return to "Headset" are, which makes three restarts. An empty
    // name is a value like any other.
    for (const char* device : {"Headset", "Headset", "", "Headset"}) {
        tarnwick::ipc::set_voice_call_input_device(device);
    }
    EXPECT_EQ(logged(kAudioRestart), 3U);
    EXPECT_EQ(tarnwick::ipc::get_voice_call_input_device(), "Headset");
}

// Each watched value as a lookup of its own would read it: built-in table, override map, stored
// options (an empty value included) and default map, and the server list by the stored serial.
TEST_F(OptionChangeTest, TheSnapshotReadsEveryLayer) {
    // Each option is set where two layers compete or only one has it. The override "Y" beats the
    // stored "N" for stop-service, but the built-in API server beats its override. The stored
    // empty allow-websocket beats the default "Y", while voice-call-input falls through to its
    // default.
    auto& maps = store().settings();
    maps.override_settings.set("stop-service", "Y");
    maps.override_settings.set("api-server", "https://elsewhere.example");
    maps.default_settings.set("voice-call-input", "Headset");
    maps.default_settings.set("allow-insecure-tls-fallback", "N");
    maps.default_settings.set("allow-websocket", "Y");
    store().options().set_options({{"stop-service", "N"},
                                   {"audio-input", "Mic"},
                                   {"allow-websocket", ""},
                                   {"corvex-lan-mode", "Y"},
                                   {"rendezvous-servers", "a.example.net,nodot,b.example.net"}});

    tarnwick::ipc::WatchedOptions want;
    want.stop_service = "Y";
    // The entry "nodot" is left out of the snapshot, though it stays in the stored option.
    want.rendezvous_servers = {"a.example.net", "b.example.net"};
    want.audio_input = "Mic";
    want.voice_call_input = "Headset";
    want.allow_websocket = "";
    // No layer holds this option, so it reads as empty.
    want.disable_udp = "";
    want.allow_insecure_tls_fallback = "N";
    want.api_server = "https://api.corvex.com";
    want.lan_mode = "Y";
    store().rendezvous().set_serial(4);
    EXPECT_EQ(tarnwick::ipc::capture_watched_options(store()), want);

    store().rendezvous().set_serial(3);  // the stored list is not in force yet
    // The options are the same as above and only the serial went from 4 to 3, which is enough to
    // bring back these three addresses in place of the stored list.
    want.rendezvous_servers = {"192.0.2.10", "198.51.100.10", "203.0.113.10"};
    EXPECT_EQ(tarnwick::ipc::capture_watched_options(store()), want);
}

}  // namespace
