// The request handler: the one place where a message from a client of the IPC server turns into
// work. It acts on 22 of the `Data` variants, answering on the same connection where the variant
// asks for it, and drops every other variant without effect, log line or reply.
//
// Every request is handled on a configuration store and the subsystems: the service's own, or
// those a test builds. The configuration requests by name live in config_requests.cpp, the
// option, proxy and sync changes in option_changes.cpp, the `Close` path in close.cpp. Log
// target: libtarnwick::ipc.
#pragma once

#include <cstdint>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ipc/connection.hpp"
#include "ipc/data/data.hpp"
#include "subsystems.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::ipc {

// Where a reply was sent from. clang 14 with this standard library has no std::source_location;
// there the line alone is kept.
#if defined(__cpp_lib_source_location)
using SendSite = std::source_location;
#else
struct SendSite {
    static constexpr SendSite current(std::uint_least32_t line = __builtin_LINE()) {
        return SendSite{line};
    }
    constexpr std::uint_least32_t line() const { return line_; }
    constexpr std::uint_least32_t column() const { return 0; }
    std::uint_least32_t line_;
};
#endif

// What one request is handled with.
struct Context {
    IpcConnection& connection;
    wmx_common::config::ConfigStore& store;
    Subsystems& subsystems;
};

// Handles one request on the service's configuration store and subsystems; never fails. Only
// the `Close` path does not return. The handler may move the request's contents away; the caller
// keeps the value alive until the call has finished. Taking it by reference keeps the coroutine
// frames of a request small enough for Asio to reuse them from one request to the next.
boost::asio::awaitable<void> handle_request(IpcConnection& connection, Data&& request);
// As above, on the given store and subsystems.
boost::asio::awaitable<void> handle_request(IpcConnection& connection, Data&& request,
                                            wmx_common::config::ConfigStore& store,
                                            Subsystems& subsystems);
// Whether `handle_request` does anything with `request`: false for the variants it drops, which
// a caller need not hand to it.
bool acts_on(const Data& request);
// `handle_request` on the process-wide store and subsystems, in the form the IPC server takes.
inline const auto service_request_handler = [](IpcConnection& connection, Data&& request) {
    return handle_request(connection, std::move(request));
};

// Writes one reply and awaits it. A failed write is logged at debug level with the place of the
// send; the caller carries on as after a successful one.
boost::asio::awaitable<void> reply(IpcConnection& connection, const Data& message,
                                   SendSite where = SendSite::current());

// The `Config` branch: get or set one item by name.
boost::asio::awaitable<void> handle_config(Context& context, data::Config request);
// Groups of four lower-case hex digits of the key, separated by single spaces.
std::string format_fingerprint(const Bytes& key);

// The `Close` branch: releases keys, may switch privacy mode off and relaunch, then ends the
// process with exit status -1.
boost::asio::awaitable<void> handle_close(Context& context);

}  // namespace tarnwick::ipc
