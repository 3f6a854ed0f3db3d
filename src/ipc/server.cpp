// The IPC server: endpoint set-up, the accept loop and the client tasks.
#include "ipc/server.hpp"

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/task_failure.hpp"
#include "ipc/handler.hpp"
#include "ipc/pid_file.hpp"
#include "platform/file_mode.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"
#include "wmx_common/config/device_config.hpp"

namespace tarnwick::ipc {

namespace {

namespace asio = boost::asio;
using asio::awaitable;
using platform::IoKind;

// Sets up a Unix socket endpoint, accepts clients on it and runs each admitted client in a
// coroutine of its own. Set-up checks the folder, looks for a live server, clears a stale socket,
// binds, and only then writes the pid file that a later start will consult. The file mode lets any
// local user reach the socket, so the decision on who may talk is made per connection from the
// peer's uid. Client coroutines use the server object's handler, so the server must outlive them
// all.
constexpr mode_t kEndpointFileMode = 0777;

std::string_view io_kind_name(IoKind kind) {
    switch (kind) {
        case IoKind::none:
            return "none";
        case IoKind::other:
            return "other";
        case IoKind::invalid_input:
            return "invalid input";
        case IoKind::invalid_data:
            return "invalid data";
        case IoKind::not_found:
            return "not found";
        case IoKind::permission_denied:
            return "permission denied";
        case IoKind::already_exists:
            return "already exists";
        case IoKind::interrupted:
            return "interrupted";
        case IoKind::unexpected_eof:
            return "unexpected end of file";
        case IoKind::timed_out:
            return "timed out";
        case IoKind::connection_refused:
            return "connection refused";
        case IoKind::connection_reset:
            return "connection reset";
        case IoKind::broken_pipe:
            return "broken pipe";
        case IoKind::storage_full:
            return "storage full";
        case IoKind::write_zero:
            return "write zero";
    }
    // Reached only by a value outside the listed kinds; leaving out a default case lets the
    // compiler warn when a new kind is not handled above.
    return "other";
}

// The detailed form of an accept error: its kind, system error code and message.
std::string detailed(const platform::Error& error) {
    return fmt::format("kind: {}, code: {}, message: {}", io_kind_name(error.kind), error.os_error,
                       error.text);
}

// A client task that ends by an exception ends the service: nothing would recover from it.
void on_task_end(std::exception_ptr failure) {
    // Asio also calls this after a normal end, then with a null exception pointer.
    common::fatal_if_failed(failure, "IPC client task failed");
}

}  // namespace

IpcServer::IpcServer(ServerPlatform platform, RequestHandler handler, RequestFilter acts_on)
    : platform_(std::move(platform)), handler_(std::move(handler)), acts_on_(acts_on) {}

IpcServer& IpcServer::global() {
    static auto* server = new IpcServer(
        ServerPlatform{
            [](std::string_view postfix) { return wmx_common::config::Config::ipc_path(postfix); },
            platform::real_system(), platform::real_process_table()},
        service_request_handler, acts_on);
    return *server;
}

// Runs the cheap checks first and connects only if the pid file names a process with this
// program's name. Failing any step means no live owner, and the caller may then remove the socket
// file.
awaitable<bool> IpcServer::live_server_owns(const std::string& path) {
    const auto text = read_pid_file(pid_file_path(path));
    if (!text) {
        co_return false;
    }
    const auto pid = parse_pid_text(*text);
    // Empty or malformed text gives no number, and 0 is refused because it names no ordinary
    // process.
    if (!pid || *pid == 0) {
        co_return false;
    }
    // The process id is 32 bits wide; the file may hold a larger number.
    const auto theirs = platform_.processes.process_name(static_cast<std::uint32_t>(*pid));
    // Pids are reused, so the number alone proves little: after a crash it may belong to another
    // program, which the name comparison rules out.
    const auto ours = platform_.processes.process_name(platform_.system.pid());
    if (!theirs || !ours || *theirs != *ours) {
        co_return false;
    }
    // Connected means live; the connection closes unused as it goes out of scope.
    const auto probe = co_await connect_path(kProbeTimeoutMs, path);
    co_return probe.ok();
}

platform::Result<SocketFolder> IpcServer::open_socket_folder(const std::string& path) {
    // A path that no socket can be bound to fails as the bind would, whatever its folder.
    auto address = socket_address(path);
    if (!address) {
        return address.take_error();
    }
    return SocketFolder::open(path, platform_.system.effective_uid());
}

awaitable<ListenerResult> IpcServer::new_listener(std::string_view postfix) {
    const std::string path = platform_.ipc_path(postfix);
    // Logs the failure and builds the error in one place. The flag tells the caller whether a live
    // server held the path.
    auto failed = [&](platform::Error error, bool live) {
        LOG_ERROR(kLogTarget, "Failed to start ipc{} server at path {}: {}", postfix, path,
                  error.text);
        return SetupError{std::move(error), live};
    };
    auto folder = open_socket_folder(path);
    if (!folder) {
        co_return failed(folder.take_error(), false);
    }
    // With a live server the socket file is left alone, so that server keeps its endpoint and a
    // failing bind here is reported with the flag set.
    const bool live = co_await live_server_owns(path);
    if (!live) {
        // Stale or absent; a failure shows at bind.
        (void)folder->remove(std::filesystem::path(path).filename());
    }
    auto acceptor = bind_listener(co_await asio::this_coro::executor, path);
    if (!acceptor) {
        co_return failed(acceptor.take_error(), live);
    }
    // The bind went by path: it must have landed in the folder that was checked.
    if (auto in_place = folder->still_in_place(); !in_place) {
        co_return failed(in_place.take_error(), false);
    }
    // The pid file is written only past this point, so a start that failed earlier leaves the
    // running server's pid in place.
    LOG_INFO(kLogTarget, "Started ipc{} server at path: {}", postfix, path);
    (void)platform::set_mode_no_follow(path, kEndpointFileMode);
    (void)write_pid_file(pid_file_path(path), platform_.system.pid());
    co_return Listener{std::move(acceptor).value(), path};
}

// Returns only if set-up fails; once listening, the loop has no exit. The listener stays inside
// `outcome`, which lives in this coroutine's frame as long as the loop runs.
awaitable<SetupError> IpcServer::serve(std::string postfix) {
    auto outcome = co_await new_listener(postfix);
    if (auto* failed = std::get_if<SetupError>(&outcome)) {
        co_return std::move(*failed);
    }
    auto& listener = std::get<Listener>(outcome);
    // Made before the first client, so that pausing after an accept error needs nothing new
    // while the process may be out of descriptors.
    asio::steady_timer pause(listener.acceptor.get_executor());
    for (;;) {
        co_await accept_next(listener.acceptor, pause, postfix);
    }
}

awaitable<void> IpcServer::accept_next(Acceptor& acceptor, asio::steady_timer& pause,
                                       const std::string& postfix) {
    auto client = co_await accept_client(acceptor);
    if (!client) {
        LOG_ERROR(kLogTarget, "Couldn't get client: {}", detailed(client.error()));
        pause.expires_after(kAcceptErrorPause);
        (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return;
    }
    if (!admit(*client, postfix)) {
        co_return;
    }
    // The task's end is counted once its frame and connection are freed, so that the heap a
    // burst of clients left is given back as a whole.
    connections_.opened();
    asio::co_spawn(acceptor.get_executor(),
                   serve_connection(IpcConnection(std::move(client).value()), postfix),
                   [this](std::exception_ptr failure) {
                       on_task_end(failure);
                       if (connections_.closed()) {
                           platform::release_free_memory();
                       }
                   });
    // Clients already waiting in the backlog are taken without suspending, so without a turn
    // here a burst would be accepted whole before any of its connections ran: every client of
    // the burst would be open at once, with its socket, task and buffers.
    co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
}

bool IpcServer::admit(Socket& client, std::string_view postfix) {
    const auto uid = peer_uid(client);
    const uid_t own = platform_.system.effective_uid();
    // A uid that cannot be read is refused just like one that is not allowed.
    if (uid && peer_allowed(*uid, own)) {
        return true;
    }
    // The overload taking an error code does not throw, so a failed close cannot end the accept
    // loop.
    boost::system::error_code ignored;
    client.close(ignored);
    if (!uid) {
        LOG_WARN(kLogTarget, "Refused ipc{} client: its credentials cannot be read: {}", postfix,
                 uid.error().text);
    } else {
        LOG_WARN(kLogTarget, "Refused ipc{} client of uid {}: only uid {} and root may connect",
                 postfix, *uid, own);
    }
    return false;
}

awaitable<void> IpcServer::serve_connection(IpcConnection connection, std::string postfix) {
    for (;;) {
        // A frame that came with earlier ones is taken without a coroutine or a result to
        // build; `next_frame` looks at the buffer again before it reads. The steps stand apart
        // because g++ 12 mishandles a co_await inside a conditional expression.
        auto whole = connection.buffered_whole_frame();
        if (!whole) {
            auto frame = co_await connection.next_frame();
            if (!frame) {
                LOG_TRACE(kLogTarget, "ipc '{}' connection closed: {}", postfix,
                          frame.error().text);
                co_return;
            }
            whole = *frame;
        }
        // A frame that holds no valid message is skipped; the refusal's text stays here.
        auto request = read_data_json(*whole);
        if (request && (acts_on_ == nullptr || acts_on_(*request))) {
            co_await handler_(connection, std::move(*request));
        }
    }
}

awaitable<SetupError> serve(std::string postfix) {
    co_return co_await IpcServer::global().serve(std::move(postfix));
}

}  // namespace tarnwick::ipc
