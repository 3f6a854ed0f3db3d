// Request dispatch: one overload of `handle` per variant the handler acts on; every other variant
// is dropped without a coroutine (`acts_on`, worked out from the overloads at compile time).
#include "ipc/handler.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/app_identity.hpp"
#include "common/ids.hpp"
#include "common/text.hpp"
#include "ipc/active_connections.hpp"
#include "ipc/option_changes.hpp"
#include "ipc/server.hpp"
#include "platform/log.hpp"
#include "rendezvous_mediator.hpp"
#include "wmx_common/config/record_writer.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using wmx_common::config::ConfigStore;
using wmx_common::config::PendingWrites;

// Resumes on this task's executor once the writes are complete; the runtime keeps running the
// other tasks meanwhile.
awaitable<void> until_written(PendingWrites writes) {
    auto executor = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&writes, executor](auto handler) {
            auto resume = std::make_shared<decltype(handler)>(std::move(handler));
            // Counted as work, so the runtime does not run out of it while the disk is busy.
            auto tracked = asio::prefer(executor, asio::execution::outstanding_work.tracked);
            writes.when_written(
                [resume, tracked] { asio::post(tracked, [resume] { std::move (*resume)(); }); });
        },
        asio::use_awaitable);
}

// Every variant without an overload of `handle` below, and every payload form a row does not
// accept, is dropped: the request ends without a coroutine of its own.

std::string system_info_text(ConfigStore& store) {
    auto text = [](const std::filesystem::path& path) {
        return common::as_utf8_str(path.native()).value_or(std::string());
    };
    return fmt::format("log_path: {}, config: {}, username: {}", text(store.files().log_path()),
                       text(store.files().file_path("")), common::get_user_name());
}

awaitable<void> handle(Context& c, data::SystemInfo&&) {
    Data out = data::SystemInfo{system_info_text(c.store)};
    co_await reply(c.connection, out);
}

// Replies with a constant 0; whatever the request carried is not looked at.
awaitable<void> handle(Context& c, data::ClickTime&&) {
    Data out = data::ClickTime{0};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::MouseMoveTime&&) {
    Data out = data::MouseMoveTime{0};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::Close&&) {
    co_await handle_close(c);
}

// The order in the pair is the protocol: online state first, key-confirmed flag second.
awaitable<void> handle(Context& c, data::OnlineStatus&&) {
    Data out = data::OnlineStatus{
        std::pair{c.store.rendezvous().get_online_state(), c.store.device().get_key_confirmed()}};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::Config&& request) {
    co_await handle_config(c, std::move(request));
}

// An empty value asks for the options; a filled one replaces them and is acknowledged with an
// empty value.
awaitable<void> handle(Context& c, data::Options&& request) {
    if (!request.value) {
        Data out = data::Options{c.store.options().get_options()};
        co_await reply(c.connection, out);
        co_return;
    }
    // Both snapshots have to be taken before set_options. Taken later, they would show the new
    // state and the comparisons at the end would find no change.
    const auto before = capture_watched_options(c.store);
    const bool direct = is_direct_network(c.store);
    // Looked up while the request still holds its options, since set_options below moves them out.
    if (auto key = find_privacy_mode_impl_key(*request.value)) {
        c.subsystems.privacy_mode.switch_privacy_mode_impl(*key);
    }
    c.store.options().set_options(std::move(*request.value));
    Data out = data::Options{std::nullopt};
    // The client is answered before the follow-up work. A failed send is logged inside reply and
    // does not stop the two calls below.
    co_await reply(c.connection, out);
    retest_nat_on_network_change(direct, c.store, c.subsystems);
    react_to_option_changes(before, c.store, c.subsystems);
}

awaitable<void> handle(Context& c, data::NatType&&) {
    Data out = data::NatType{c.store.rendezvous().get_nat_type()};
    co_await reply(c.connection, out);
}

// Answers a query only; a request that carries a value gets no reply. The answer stays empty while
// the key is unconfirmed, and otherwise holds the secret key first and the public key second.
awaitable<void> handle(Context& c, data::ConfirmedKey&& request) {
    if (request.value) {
        co_return;
    }
    data::ConfirmedKey answer;
    if (c.store.device().get_key_confirmed()) {
        auto pair = c.store.device().get_key_pair();
        answer.value = std::pair{std::move(pair.secret_key), std::move(pair.public_key)};
    }
    Data out = answer;
    co_await reply(c.connection, out);
}

// An empty value is a query. A filled one updates the proxy and sends no reply, unlike Options and
// SyncConfig, so a client must not wait for one.
awaitable<void> handle(Context& c, data::Socks&& request) {
    if (!request.value) {
        Data out = data::Socks{c.store.proxy().get_socks()};
        co_await reply(c.connection, out);
        co_return;
    }
    const bool direct = is_direct_network(c.store);
    // An empty proxy address means removal: the setting is stored as no value at all, not as a
    // record with an empty address.
    if (request.value->proxy.empty()) {
        c.store.proxy().set_socks(std::nullopt);
    } else {
        c.store.proxy().set_socks(std::move(request.value));
    }
    // Comes after the store is updated, so that a restart finds the new setting.
    request_server_restart();
    LOG_INFO(kLogTarget, "socks updated");
    retest_nat_on_network_change(direct, c.store, c.subsystems);
}

// The query returns the device config and the settings record as a pair, and an update takes the
// same pair back. Both halves are stored before the acknowledgement. Unlike Options, an update
// here does not retest NAT.
awaitable<void> handle(Context& c, data::SyncConfig&& request) {
    if (!request.value) {
        Data out = data::SyncConfig{
            std::pair{c.store.device().get_config(), c.store.settings_record().get()}};
        co_await reply(c.connection, out);
        co_return;
    }
    // Taken before either record is replaced, so that react_to_option_changes can compare old with
    // new.
    const auto before = capture_watched_options(c.store);
    c.store.device().set_config(std::move(request.value->first));
    c.store.settings_record().set(std::move(request.value->second));
    Data out = data::SyncConfig{std::nullopt};
    co_await reply(c.connection, out);
    react_to_option_changes(before, c.store, c.subsystems);
}

awaitable<void> handle(Context& c, data::TestRendezvousServer&&) {
    c.subsystems.probes.test_rendezvous_server();
    co_return;
}

// Makes a new UUID for each request and does not store it here.
awaitable<void> handle(Context& c, data::SwitchSidesRequest&&) {
    Data out = data::SwitchSidesRequest{common::uuid_to_string(common::new_v4_uuid())};
    co_await reply(c.connection, out);
}

// The bindings refer into the request, so moving from them empties it. A message whose third
// element tests true is dropped; otherwise peer and UUID go back with false in that place.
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
    Data out = data::VideoConnCount{count_video_connections()};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::WaylandScreencastRestoreToken&& request) {
    auto& [key, command] = request.value;
    if (command == "get") {
        auto value = c.subsystems.local_options.get_local_option(key);
        Data out = data::WaylandScreencastRestoreToken{{std::move(key), std::move(value)}};
        co_await reply(c.connection, out);
    } else if (command == "clear") {
        c.store.options().set_local_option(key, "");
        Data out = data::WaylandScreencastRestoreToken{{std::move(key), ""}};
        co_await reply(c.connection, out);
    }
}

awaitable<void> handle(Context& c, data::RemoveTrustedDevices&& request) {
    c.store.trusted_devices().remove_trusted_devices(request.value);
    co_return;
}

// Replaces the whole list with an empty one and sends no reply.
awaitable<void> handle(Context& c, data::ClearTrustedDevices&&) {
    c.store.trusted_devices().set_trusted_devices({});
    co_return;
}

// Combines the proxy setting with the "allow-websocket" option in one answer; a request that
// already carries a value is dropped.
awaitable<void> handle(Context& c, data::SocksWs&& request) {
    if (request.value) {
        co_return;
    }
    Data out = data::SocksWs{
        std::pair{c.store.proxy().get_socks(), c.store.options().get_option("allow-websocket")}};
    co_await reply(c.connection, out);
}

awaitable<void> handle(Context& c, data::ControlPermissionsRemoteModify&&) {
    Data out = data::ControlPermissionsRemoteModify{std::nullopt};
    co_await reply(c.connection, out);
}

// The variants with an overload of `handle` above.
template <class Request>
concept Handled = requires(Context& c, Request&& r) {
    handle(c, std::move(r));
};

template <class... Alternatives>
constexpr auto handled_table(const std::variant<Alternatives...>*) {
    return std::array<bool, sizeof...(Alternatives)>{Handled<Alternatives>...};
}
constexpr auto kHandled = handled_table(static_cast<const Data*>(nullptr));
// Of the 22 variants the handler takes (handler.hpp), `InstallOption` and
// `ControllingSessionCount` are accepted and need nothing done.
static_assert(std::count(kHandled.begin(), kHandled.end(), true) == 20);
static_assert(!Handled<data::InstallOption> && !Handled<data::ControllingSessionCount>);

awaitable<void> nothing() {
    co_return;
}

}  // namespace

bool acts_on(const Data& request) {
    return kHandled[request.index()];
}

awaitable<void> reply(IpcConnection& connection, const Data& message, SendSite where) {
    // No reply tells a client of a store before the store is on disk. Most requests store
    // nothing, and they wait on no coroutine for it.
    if (auto writes = wmx_common::config::take_deferred_writes(); !writes.empty()) {
        co_await until_written(std::move(writes));
    }
    const auto sent = co_await connection.send(message);
    if (!sent) {
        LOG_DEBUG(kLogTarget, "{}, {}:src/ipc:{}:{}", sent.error().text, kLogTarget, where.line(),
                  where.column());
    }
}

awaitable<void> handle_request(IpcConnection& connection, Data&& request, ConfigStore& store,
                               Subsystems& subsystems) {
    // The stores of the request hand their writes to the records' writers without waiting on
    // this thread, which serves every client; the request awaits them before its reply and
    // before it ends, so a client's next request comes after them. The writes are collected per
    // thread, not per request: a handler must not suspend between a store and its reply, or
    // another request's reply taken meanwhile would await them instead and this reply could go
    // out before its own store is on disk.
    const wmx_common::config::DeferredStores deferred;
    Context context{connection, store, subsystems};
    if (acts_on(request)) {
        // The task is named: g++ 12 mishandles temporaries inside a co_await expression.
        auto task = std::visit(
            [&context](auto& value) -> awaitable<void> {
                if constexpr (Handled<std::remove_reference_t<decltype(value)>>) {
                    return handle(context, std::move(value));
                } else {
                    return nothing();  // not reached: `acts_on` is false
                }
            },
            request);
        co_await std::move(task);
    }
    // The stores of the request are complete: each on disk, or failed and logged.
    if (auto writes = wmx_common::config::take_deferred_writes(); !writes.empty()) {
        co_await until_written(std::move(writes));
    }
}

awaitable<void> handle_request(IpcConnection& connection, Data&& request) {
    return handle_request(connection, std::move(request), ConfigStore::global(),
                          Subsystems::global());
}

}  // namespace tarnwick::ipc
