// Request dispatch: one overload of `handle` per variant the handler acts on; every other variant
// reaches the catch-all overload, which does nothing.
#include "ipc/handler.hpp"

#include <utility>
#include <variant>

#include "common/app_identity.hpp"
#include "common/ids.hpp"
#include "common/registries.hpp"
#include "common/text.hpp"
#include "ipc/option_changes.hpp"
#include "ipc/server.hpp"
#include "platform/log.hpp"
#include "rendezvous_mediator.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/local_config.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/config/trusted_devices.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using wmx_common::config::Config;
using wmx_common::config::Config2;

struct Context {
    IpcConnection& connection;
    Subsystems& subsystems;
};

// Every variant not listed below, and every payload form a row does not accept: dropped.
template <class Request>
awaitable<void> handle(Context&, Request&&) {
    co_return;
}

std::string system_info_text() {
    auto text = [](const std::filesystem::path& path) {
        return common::as_utf8_str(path.native()).value_or(std::string());
    };
    return fmt::format("log_path: {}, config: {}, username: {}", text(Config::log_path()),
                       text(Config::file_path("")), common::get_user_name());
}

awaitable<void> handle(Context& c, data::SystemInfo&&) {
    Data out = data::SystemInfo{system_info_text()};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::ClickTime&&) {
    Data out = data::ClickTime{0};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::MouseMoveTime&&) {
    Data out = data::MouseMoveTime{0};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::Close&&) {
    co_await handle_close(c.subsystems);
}

awaitable<void> handle(Context& c, data::OnlineStatus&&) {
    Data out =
        data::OnlineStatus{std::pair{Config::get_online_state(), Config::get_key_confirmed()}};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::Config&& request) {
    co_await handle_config(c.connection, std::move(request), c.subsystems);
}

awaitable<void> handle(Context& c, data::Options&& request) {
    if (!request.value) {
        Data out = data::Options{Config::get_options()};
        co_await reply(c.connection, out);
        co_return;
    }
    const auto before = capture_watched_options();
    const bool direct = is_direct_network();
    if (auto key = find_privacy_mode_impl_key(*request.value)) {
        c.subsystems.privacy_mode.switch_privacy_mode_impl(*key);
    }
    Config::set_options(std::move(*request.value));
    Data out = data::Options{std::nullopt};
    co_await reply(c.connection, out);
    retest_nat_on_network_change(direct, c.subsystems);
    react_to_option_changes(before, c.subsystems);
}

awaitable<void> handle(Context& c, data::NatType&&) {
    Data out = data::NatType{Config::get_nat_type()};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::ConfirmedKey&& request) {
    if (request.value) {
        co_return;
    }
    data::ConfirmedKey answer;
    if (Config::get_key_confirmed()) {
        auto pair = Config::get_key_pair();
        answer.value = std::pair{std::move(pair.secret_key), std::move(pair.public_key)};
    }
    Data out = answer;
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::Socks&& request) {
    if (!request.value) {
        Data out = data::Socks{Config::get_socks()};
        co_await reply(c.connection, out);
        co_return;
    }
    const bool direct = is_direct_network();
    if (request.value->proxy.empty()) {
        Config::set_socks(std::nullopt);
    } else {
        Config::set_socks(std::move(request.value));
    }
    request_server_restart();
    LOG_INFO(kLogTarget, "socks updated");
    retest_nat_on_network_change(direct, c.subsystems);
}

awaitable<void> handle(Context& c, data::SyncConfig&& request) {
    if (!request.value) {
        Data out = data::SyncConfig{std::pair{Config::get_config(), Config2::get()}};
        co_await reply(c.connection, out);
        co_return;
    }
    const auto before = capture_watched_options();
    Config::set_config(std::move(request.value->first));
    Config2::set(std::move(request.value->second));
    Data out = data::SyncConfig{std::nullopt};
    co_await reply(c.connection, out);
    react_to_option_changes(before, c.subsystems);
}

awaitable<void> handle(Context& c, data::TestRendezvousServer&&) {
    c.subsystems.probes.test_rendezvous_server();
    co_return;
}

awaitable<void> handle(Context& c, data::SwitchSidesRequest&&) {
    Data out = data::SwitchSidesRequest{common::uuid_to_string(common::new_v4_uuid())};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::SwitchSidesUuid&& request) {
    auto& [peer, uuid, outcome] = request.value;
    if (outcome) {
        co_return;
    }
    Data out = data::SwitchSidesUuid{{std::move(peer), std::move(uuid), false}};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::VideoConnCount&& request) {
    if (request.value) {
        co_return;
    }
    Data out = data::VideoConnCount{common::count_video_connections()};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::WaylandScreencastRestoreToken&& request) {
    auto& [key, command] = request.value;
    if (command == "get") {
        auto value = c.subsystems.probes.get_local_option(key);
        Data out = data::WaylandScreencastRestoreToken{{std::move(key), std::move(value)}};
        co_await reply(c.connection, out);
    } else if (command == "clear") {
        wmx_common::config::LocalConfig::set_option(key, "");
        Data out = data::WaylandScreencastRestoreToken{{std::move(key), ""}};
        co_await reply(c.connection, out);
    }
}

awaitable<void> handle(Context&, data::RemoveTrustedDevices&& request) {
    Config::remove_trusted_devices(request.value);
    co_return;
}

awaitable<void> handle(Context&, data::ClearTrustedDevices&&) {
    Config::set_trusted_devices({});
    co_return;
}

awaitable<void> handle(Context& c, data::SocksWs&& request) {
    if (request.value) {
        co_return;
    }
    Data out = data::SocksWs{std::pair{Config::get_socks(), Config::get_option("allow-websocket")}};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::ControlPermissionsRemoteModify&&) {
    Data out = data::ControlPermissionsRemoteModify{std::nullopt};
    co_await reply(c.connection, out);
}

}  // namespace

awaitable<void> reply(IpcConnection& connection, const Data& message, SendSite where) {
    const auto text = write_data_json(message);
    const auto sent = co_await connection.send_frame(
        {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!sent) {
        LOG_DEBUG(kLogTarget, "{}, {}:src/ipc:{}:{}", sent.error().text, kLogTarget, where.line(),
                  where.column());
    }
}

awaitable<void> handle_request(IpcConnection& connection, Data request, Subsystems& subsystems) {
    Context context{connection, subsystems};
    // The task is named: g++ 12 mishandles temporaries inside a co_await expression.
    auto task =
        std::visit([&context](auto& value) { return handle(context, std::move(value)); }, request);
    co_await std::move(task);
}

awaitable<void> handle_request(IpcConnection& connection, Data request) {
    co_await handle_request(connection, std::move(request), Subsystems::global());
}

}  // namespace tarnwick::ipc
