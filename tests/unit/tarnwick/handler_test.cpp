// Request dispatch on a store of its own: replies that read the store, requests that change it,
// the requests that reach the subsystems, payload forms and variants that are dropped without a
// trace, and a reply that cannot be written.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/app_identity.hpp"
#include "handler_test_support.hpp"

namespace {

namespace data = tarnwick::ipc::data;
using handler_test::Calls;
using handler_test::HandlerTest;
using tarnwick::ipc::Bytes;
using tarnwick::ipc::Data;
using wmx_common::config::Socks5Server;
using wmx_common::config::TrustedDevice;

// Milliseconds on the fake platform's clock.
constexpr std::int64_t kNowMs = 1'700'000'000'123;

const Socks5Server kProxy{"127.0.0.1:1080", "user", "pass"};

class DispatchTest : public HandlerTest {
  protected:
    // A device whose key is confirmed, with a proxy, a NAT type, a measured server latency and
    // a stored option.
    void configured_device() {
        // set_config takes a whole record, so the current one is read and changed first. The key
        // bytes and the latency 1234 set here are repeated in the expected replies.
        auto record = store().device().get_config();
        record.key_pair.secret_key.assign(64, 0x11);
        record.key_pair.public_key.assign(32, 0x22);
        record.key_confirmed = true;
        store().device().set_config(record);
        store().proxy().set_socks(kProxy);
        store().rendezvous().set_nat_type(2);
        store().rendezvous().update_server_latency("192.0.2.10", 1234);
        store().options().set_option("allow-websocket", "Y");
    }

    std::vector<TrustedDevice> trusted(std::initializer_list<std::uint8_t> hwids) {
        // The devices differ only in their one-byte hardware id, so a list built later for
        // comparison equals the one stored earlier.
        std::vector<TrustedDevice> devices;
        for (const auto hwid : hwids) {
            devices.push_back({{hwid}, kNowMs, "id", "name", "Linux"});
        }
        return devices;
    }
};

TEST_F(DispatchTest, RepliesReadTheStoreTheyAreGiven) {
    configured_device();
    const auto home = system.home->string();
    struct Case {
        std::string request;
        std::string reply;
    };
    // NatType is sent with 7 and answered with the stored 2, so the number in the request has no
    // effect on the reply. In the SystemInfo format, doubled braces give single ones and {0} puts
    // the home directory in twice.
    const Case cases[] = {
        {R"({"t":"NatType","c":7})", R"({"t":"NatType","c":2})"},
        {R"({"t":"OnlineStatus","c":null})", R"({"t":"OnlineStatus","c":[1234,true]})"},
        {R"({"t":"SocksWs","c":null})",
         R"({"t":"SocksWs","c":[{"proxy":"127.0.0.1:1080","username":"user","password":"pass"},"Y"]})"},
        {R"({"t":"Socks","c":null})",
         R"({"t":"Socks","c":{"proxy":"127.0.0.1:1080","username":"user","password":"pass"}})"},
        {R"({"t":"SystemInfo","c":null})",
         fmt::format(R"({{"t":"SystemInfo","c":"log_path: {0}/Library/Logs/Corvex, config: )"
                     R"({0}/Library/Preferences/com.corvex.Corvex/Corvex.toml, username: {1}"}})",
                     home, tarnwick::common::get_user_name())},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(c.request), c.reply) << c.request;
    }

    const Data key = data::ConfirmedKey{std::pair{Bytes(64, 0x11), Bytes(32, 0x22)}};
    EXPECT_EQ(reply_message(R"({"t":"ConfirmedKey","c":null})"), key);
    const Data records =
        data::SyncConfig{std::pair{store().device().get_config(), store().settings_record().get()}};
    EXPECT_EQ(reply_message(R"({"t":"SyncConfig","c":null})"), records);
    const auto options = reply_message(R"({"t":"Options","c":null})");
    // Needed before the dereference and std::get: a missing reply, or one of another kind, ends
    // the test here.
    ASSERT_TRUE(options && std::holds_alternative<data::Options>(*options));
    const auto& map = std::get<data::Options>(*options).value;
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->at("allow-websocket"), "Y");
    EXPECT_EQ(map->at("api-server"), "https://api.corvex.com");  // the built-in value
    EXPECT_TRUE(fakes.calls.empty());
}

TEST_F(DispatchTest, ConfirmedKeyIsNoneUntilTheKeyIsConfirmed) {
    // configured_device is not called, so the store has no confirmed key and the reply has null
    // where the pair would stand.
    EXPECT_EQ(reply(R"({"t":"ConfirmedKey","c":null})"), R"({"t":"ConfirmedKey","c":null})");
}

TEST_F(DispatchTest, StoresChangeTheStoreTheyAreGiven) {
    store().trusted_devices().set_trusted_devices(trusted({1, 2, 3}));
    store().options().set_local_option("token", "abc");

    EXPECT_EQ(reply(R"({"t":"Options","c":{"stop-service":"Y"}})"), R"({"t":"Options","c":null})");
    EXPECT_EQ(store().options().get_option("stop-service"), "Y");

    // Socks with a value is a store and has no reply, so its effect is read back from the store.
    // The Options store above does get a reply, with null content.
    EXPECT_EQ(reply(R"({"t":"Socks","c":{"proxy":"127.0.0.1:1080","username":"user",)"
                    R"("password":"pass"}})"),
              std::nullopt);
    EXPECT_EQ(store().proxy().get_socks(), kProxy);

    // One field is changed in each of the two records, which shows that both halves of the pair
    // are stored.
    auto device = store().device().get_config();
    device.salt = "pepper";
    auto settings = store().settings_record().get();
    settings.nat_type = 1;
    EXPECT_EQ(reply(Data{data::SyncConfig{std::pair{device, settings}}}),
              R"({"t":"SyncConfig","c":null})");
    EXPECT_EQ(store().device().get_config().salt, "pepper");
    EXPECT_EQ(store().rendezvous().get_nat_type(), 1);

    // The ids are byte lists. [2] is known and removed; [9] matches no device and is passed over,
    // leaving 1 and 3 in their order.
    EXPECT_EQ(reply(R"({"t":"RemoveTrustedDevices","c":[[2],[9]]})"), std::nullopt);
    EXPECT_EQ(store().trusted_devices().get_trusted_devices(), trusted({1, 3}));
    EXPECT_EQ(reply(R"({"t":"ClearTrustedDevices"})"), std::nullopt);
    EXPECT_TRUE(store().trusted_devices().get_trusted_devices().empty());

    // The action "clear" empties the local option named first, and the reply carries its new empty
    // value; the store is then read to confirm it.
    EXPECT_EQ(reply(R"({"t":"WaylandScreencastRestoreToken","c":["token","clear"]})"),
              R"({"t":"WaylandScreencastRestoreToken","c":["token",""]})");
    EXPECT_EQ(store().options().get_local_option("token"), "");
}

TEST_F(DispatchTest, ProbeRequestsReachTheSubsystems) {
    fakes.local_options.values["enable-udp-punch"] = "N";

    EXPECT_EQ(reply(R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","get"]})"),
              R"({"t":"WaylandScreencastRestoreToken","c":["enable-udp-punch","N"]})");
    EXPECT_EQ(reply(R"({"t":"TestRendezvousServer"})"), std::nullopt);
    EXPECT_EQ(fakes.calls, (Calls{"get_local_option enable-udp-punch", "test_rendezvous_server"}));
}

// A payload form a variant does not accept, and a variant the handler does not act on: no
// reply, no store, no subsystem call, no log line.
TEST_F(DispatchTest, DroppedRequestsLeaveNoTrace) {
    configured_device();
    store().trusted_devices().set_trusted_devices(trusted({1}));
    // File renames stand for store writes. The count is taken, and the log cleared, after the
    // set-up, so that writes and records of the set-up itself do not matter.
    const int stores = fs.renames();
    logs->clear();
    // Several are near misses of accepted requests: ConfirmedKey and SocksWs with a value, where
    // null is a read, and "GET" or "clear " beside the exact action words. The nested FS payload
    // is well formed yet brings no reply.
    for (const char* request : {
             R"({"t":"ConfirmedKey","c":[[1],[2]]})",
             R"({"t":"VideoConnCount","c":3})",
             R"({"t":"SocksWs","c":[null,"N"]})",
             R"({"t":"SwitchSidesUuid","c":["p","u",true]})",
             R"({"t":"SwitchSidesUuid","c":["p","u",false]})",
             R"({"t":"WaylandScreencastRestoreToken","c":["token","GET"]})",
             R"({"t":"WaylandScreencastRestoreToken","c":["token","clear "]})",
             R"({"t":"WaylandScreencastRestoreToken","c":["token",""]})",
             R"({"t":"InstallOption","c":null})",
             R"({"t":"ControllingSessionCount","c":2})",
             R"({"t":"Theme","c":"dark"})",
             R"({"t":"Empty"})",
             R"({"t":"FS","c":{"t":"ReadEmptyDirs","c":{"dir":"","include_hidden":false}}})",
         }) {
        EXPECT_EQ(reply(request), std::nullopt) << request;
    }
    EXPECT_EQ(fs.renames(), stores);
    EXPECT_EQ(store().trusted_devices().get_trusted_devices(), trusted({1}));
    EXPECT_TRUE(fakes.calls.empty());
    EXPECT_TRUE(logs->records().empty());
}

// The failed write is logged at debug level with the place of the send, and what follows the
// reply still runs.
TEST_F(DispatchTest, AReplyThatCannotBeWrittenIsLoggedAndTheWorkGoesOn) {
    // Has to come before the request is handled, so that the reply to Options finds the client
    // gone.
    close_client();
    handle(R"({"t":"Options","c":{"stop-service":"Y","allow-websocket":"Y"}})");

    EXPECT_EQ(store().options().get_option("stop-service"), "Y");
    EXPECT_EQ(fakes.calls, Calls{"test_nat_type"});
    EXPECT_EQ(logged("server restart"), 1U);
    // regex_match covers the whole message, so it must end with the target, the directory and two
    // numbers.
    const std::regex place(".+, libtarnwick::ipc:src/ipc:[0-9]+:[0-9]+");
    std::vector<std::string> failures;
    for (const auto& record : logs->records()) {
        // Handling logs other records too, such as the server restart, so only the debug ones of
        // this target count as failures.
        if (record.level == platform::log::Level::debug && record.target == "libtarnwick::ipc") {
            failures.push_back(record.message);
            EXPECT_TRUE(std::regex_match(record.message, place)) << record.message;
            EXPECT_EQ(record.file, "src/ipc/handler.cpp");
        }
    }
    // Without this count, a failed write that left no record would pass, as the loop would find
    // nothing to check.
    EXPECT_EQ(failures.size(), 1U);
}

}  // namespace
