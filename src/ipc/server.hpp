// The IPC server: sets the endpoint up (a check of the socket's folder, liveness probe of the
// pid file, removal of a stale socket, bind and listen, file modes, the pid file) and then
// accepts clients for ever, giving each permitted client a task of its own that reads one message
// at a time and awaits the request handler before it reads the next. A frame that holds no valid
// message is skipped without a word. The server does not start in a folder that is a link or
// belongs to another user.
//
// `IpcServer` takes what it needs of the machine (the socket path of a postfix, the process id
// and user, the process table) and the request handler, so a test runs one on a folder of its
// own. The service runs `IpcServer::global()`. Log target: libtarnwick::ipc.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ipc/burst_tally.hpp"
#include "ipc/connection.hpp"
#include "ipc/socket_folder.hpp"
#include "ipc/unix_socket.hpp"
#include "platform/process_table.hpp"
#include "platform/result.hpp"
#include "platform/system.hpp"

namespace tarnwick::ipc {

inline constexpr std::string_view kLogTarget = "libtarnwick::ipc";
// How long the liveness probe waits for a live server to take its connection.
inline constexpr std::uint64_t kProbeTimeoutMs = 1000;
// The pause after a failed accept, so that a lasting failure (no free descriptors) neither spins
// nor floods the log.
inline constexpr std::chrono::milliseconds kAcceptErrorPause{100};

// Why the server could not be set up.
struct SetupError {
    platform::Error error;
    // The liveness probe found a live server of the same program owning the socket.
    bool live_instance = false;
};

struct Listener {
    Acceptor acceptor;
    std::string path;
};

using ListenerResult = std::variant<Listener, SetupError>;

struct ServerPlatform {
    // The socket path of a postfix, with its folder prepared (`Config::ipc_path`).
    std::function<std::string(std::string_view postfix)> ipc_path;
    platform::System& system;
    platform::ProcessTable& processes;
};

class IpcServer {
  public:
    // Called for every message a client sends; awaited before the client's next frame is read.
    // The message stays alive until then, and the handler may move its contents away.
    using RequestHandler = std::function<boost::asio::awaitable<void>(IpcConnection&, Data&&)>;
    // Whether the handler does anything with a message; one it does nothing with is dropped
    // without a call. Null: every message goes to the handler.
    using RequestFilter = bool (*)(const Data&);

    IpcServer(ServerPlatform platform, RequestHandler handler, RequestFilter acts_on = nullptr);

    // The service's server, on `Config::ipc_path`, the real system and `ipc::handle_request`,
    // which is not called for the messages `ipc::acts_on` drops.
    static IpcServer& global();

    // Sets the endpoint of `postfix` up; logs and returns the error when it cannot.
    boost::asio::awaitable<ListenerResult> new_listener(std::string_view postfix);
    // Sets the endpoint up and accepts clients for ever; returns only when the set-up fails.
    boost::asio::awaitable<SetupError> serve(std::string postfix);
    // One client's task: messages to the handler until the connection fails or ends.
    boost::asio::awaitable<void> serve_connection(IpcConnection connection, std::string postfix);

  private:
    // Whether the pid file beside `path` names a live process of this program that takes a
    // connection on the socket within the probe's time-out.
    boost::asio::awaitable<bool> live_server_owns(const std::string& path);
    // The socket's folder, opened and checked (see socket_folder.hpp), once `path` has passed
    // the socket address checks.
    platform::Result<SocketFolder> open_socket_folder(const std::string& path);
    // Accepts one client and starts its task; after an accept error, waits on `pause` first.
    boost::asio::awaitable<void> accept_next(Acceptor& acceptor, boost::asio::steady_timer& pause,
                                             const std::string& postfix);
    // The peer check; a refused client is closed unread and a warning logged.
    bool admit(Socket& client, std::string_view postfix);

    ServerPlatform platform_;
    RequestHandler handler_;
    RequestFilter acts_on_;
    BurstTally connections_;
};

// `IpcServer::global().serve(postfix)`.
boost::asio::awaitable<SetupError> serve(std::string postfix);

}  // namespace tarnwick::ipc
