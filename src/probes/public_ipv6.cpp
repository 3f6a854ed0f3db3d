// The public IPv6 discovery: throttle, local step, the STUN queries run side by side, and the
// thread that carries one discovery.
#include "probes/public_ipv6.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log_target.hpp"
#include "common/task_failure.hpp"
#include "platform/log.hpp"
#include "probes/probe_thread.hpp"
#include "transport/endpoint.hpp"
#include "wmx_common/config/builtin_defaults.hpp"

namespace tarnwick::probes {

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr std::chrono::seconds kThrottle{60};

platform::Error resolve_error(std::string_view server) {
    return platform::Error{fmt::format("Failed to resolve STUN ipv6 server address: {}", server)};
}

// The host and port of "host:port" or "[IPv6]:port" (brackets removed); nothing for a text
// without a port of 1 to 65535.
std::optional<std::pair<std::string, std::string>> split_server(std::string_view server) {
    std::string_view host;
    std::string_view port;
    if (server.starts_with('[')) {
        const auto close = server.find("]:");
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = server.substr(1, close - 1);
        port = server.substr(close + 2);
    } else {
        const auto colon = server.rfind(':');
        if (colon == std::string_view::npos || server.find(':') != colon) {
            return std::nullopt;
        }
        host = server.substr(0, colon);
        port = server.substr(colon + 1);
    }
    const auto number = transport::read_port(port);
    if (host.empty() || port.empty() || port.front() < '0' || port.front() > '9' || !number ||
        *number < 1 || *number > 65535) {
        return std::nullopt;
    }
    return std::pair{std::string(host), std::string(port)};
}

// The first IPv6 address of `server` ("host:port", "[IPv6]:port") from the system resolver, a
// blocking call.
platform::Result<udp::endpoint> resolve_ipv6(std::string_view server) {
    const auto host_port = split_server(server);
    if (!host_port) {
        return resolve_error(server);
    }
    const auto& [host, port] = *host_port;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        return platform::Error{rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)};
    }
    std::optional<udp::endpoint> found;
    for (auto* a = list; a != nullptr && !found; a = a->ai_next) {
        if (a->ai_family == AF_INET6) {
            udp::endpoint endpoint;
            std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
            found = endpoint;
        }
    }
    ::freeaddrinfo(list);
    if (!found) {
        return resolve_error(server);
    }
    return *found;
}

platform::Error system_error(const boost::system::error_code& error) {
    return platform::Error{error.message()};
}

// Opens `socket` for IPv6 and binds it to [::]:0.
boost::system::error_code open_on_any_ipv6(udp::socket& socket) {
    boost::system::error_code error;
    socket.open(udp::v6(), error);
    if (!error) {
        socket.bind(udp::endpoint(asio::ip::address_v6::any(), 0), error);
    }
    return error;
}

// The queries of one STUN step and their outcomes, shared with the queries' completion
// handlers, which may run after the step has picked its winner and ended.
struct QueryBoard {
    explicit QueryBoard(const asio::any_io_executor& executor, std::size_t count)
        : outcomes(count), sockets(count), wake(executor, asio::steady_timer::time_point::max()) {}

    std::vector<std::optional<platform::Result<PublicIpv6Discovery::Found>>> outcomes;
    // The socket of each query while it runs; closing it abandons the query.
    std::vector<udp::socket*> sockets;
    asio::steady_timer wake;
    std::optional<platform::Error> last_error;
    std::size_t finished = 0;
};

// Runs one query and enters its outcome on the board; an abandoned query ends with an error.
asio::awaitable<void> record_query(
    std::shared_ptr<QueryBoard> board, std::size_t index,
    asio::awaitable<platform::Result<PublicIpv6Discovery::Found>> query) {
    platform::Result<PublicIpv6Discovery::Found> outcome = platform::Error{"STUN query abandoned"};
    try {
        outcome = co_await std::move(query);
    } catch (const std::exception& e) {
        outcome = platform::Error{e.what()};
    }
    if (!outcome) {
        board->last_error = outcome.error();
    }
    board->outcomes[index] = std::move(outcome);
    ++board->finished;
    board->wake.cancel();
}

}  // namespace

struct TaskHandle::State {
    explicit State(const asio::any_io_executor& executor)
        : done_timer(executor, asio::steady_timer::time_point::max()) {}
    bool done = false;
    std::exception_ptr failure;
    asio::steady_timer done_timer;
};

asio::awaitable<void> TaskHandle::wait() const {
    while (!state_->done) {
        co_await state_->done_timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (state_->failure) {
        std::rethrow_exception(state_->failure);
    }
}

bool is_public_ipv6(const asio::ip::address& address) {
    if (!address.is_v6()) {
        return false;
    }
    const auto v6 = address.to_v6();
    const auto bytes = v6.to_bytes();
    return !v6.is_unspecified() && !v6.is_loopback() && bytes[0] != 0xFF &&
           (bytes[0] & 0xE0) == 0x20;
}

std::string socket_address_text(const udp::endpoint& endpoint) {
    const auto address = endpoint.address();
    if (address.is_v6()) {
        return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
    }
    return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

PublicIpv6Discovery::PublicIpv6Discovery(PublicIpv6Settings settings,
                                         platform::MonotonicClock& clock)
    : settings_(std::move(settings)), clock_(clock) {}

PublicIpv6Discovery& PublicIpv6Discovery::global() {
    static auto* discovery = [] {
        PublicIpv6Settings settings;
        for (auto server : wmx_common::config::kBuiltinStunServers) {
            settings.stun_servers.emplace_back(server);
        }
        return new PublicIpv6Discovery(std::move(settings), platform::monotonic_clock());
    }();
    return *discovery;
}

PublicIpv6State PublicIpv6Discovery::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

platform::Error PublicIpv6Discovery::make_stun_resolve_error() const {
    return resolve_error(settings_.stun_servers.empty() ? "" : settings_.stun_servers.front());
}

void PublicIpv6Discovery::store(udp::endpoint address) {
    address.port(0);
    std::lock_guard lock(mutex_);
    state_.addr = address;
}

bool PublicIpv6Discovery::pass_throttle() {
    // The test and the update are one critical section: of two threads started together, only
    // one passes.
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    if (state_.last_attempt && now - *state_.last_attempt < kThrottle) {
        return false;
    }
    state_.last_attempt = now;
    return true;
}

platform::Result<udp::endpoint> PublicIpv6Discovery::local_address() const {
    asio::io_context io;
    udp::socket socket(io);
    // Bind to [::]:0, then let a connect pick the route and the source address; nothing is sent.
    boost::system::error_code error = open_on_any_ipv6(socket);
    if (error) {
        return system_error(error);
    }
    if (settings_.stun_servers.empty()) {
        return make_stun_resolve_error();
    }
    auto server = resolve_ipv6(settings_.stun_servers.front());
    if (!server) {
        return server.take_error();
    }
    socket.connect(*server, error);
    if (error) {
        return system_error(error);
    }
    auto local = socket.local_endpoint(error);
    if (error) {
        return system_error(error);
    }
    return local;
}

void PublicIpv6Discovery::find_local_address() {
    auto local = local_address();
    if (!local) {
        LOG_WARN(common::kCommonLogTarget, "Failed to bind IPv6 socket: {}", local.error().text);
        return;
    }
    if (!is_public_ipv6(local->address())) {
        return;
    }
    local->port(0);
    store(*local);
    LOG_DEBUG(common::kCommonLogTarget, "Found public IPv6 address locally: {}",
              socket_address_text(*local));
}

asio::awaitable<std::optional<TaskHandle>> PublicIpv6Discovery::update_public_ipv6() {
    if (!pass_throttle()) {
        co_return std::nullopt;
    }
    find_local_address();
    const auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<TaskHandle::State>(executor);
    asio::co_spawn(executor, query_public_ipv6_via_stun(), [state](std::exception_ptr failure) {
        state->failure = failure;
        state->done = true;
        state->done_timer.cancel();
    });
    co_return TaskHandle(state);
}

asio::awaitable<void> PublicIpv6Discovery::refresh_public_ipv6_and_wait() {
    if (auto task = co_await update_public_ipv6()) {
        co_await task->wait();
    }
}

asio::awaitable<platform::Result<PublicIpv6Discovery::Found>> PublicIpv6Discovery::query_stun_ipv6(
    std::string server) {
    co_return co_await query_stun_ipv6(std::move(server), nullptr);
}

asio::awaitable<platform::Result<PublicIpv6Discovery::Found>> PublicIpv6Discovery::query_stun_ipv6(
    std::string server, udp::socket** running) {
    const auto executor = co_await asio::this_coro::executor;
    udp::socket socket(executor);
    // Tells the step which socket to close to abandon the query, until the query ends.
    struct Registration {
        udp::socket** slot;
        ~Registration() {
            if (slot != nullptr) {
                *slot = nullptr;
            }
        }
    } registration{running};
    if (running != nullptr) {
        *running = &socket;
    }
    boost::system::error_code error = open_on_any_ipv6(socket);
    if (error) {
        co_return system_error(error);
    }
    auto address = resolve_ipv6(server);
    if (!address) {
        co_return address.take_error();
    }
    socket.connect(*address, error);
    if (error) {
        co_return system_error(error);
    }
    auto mapped = co_await stun_binding(socket, settings_.limits);
    if (!mapped) {
        co_return mapped.take_error();
    }
    if (!mapped->address().is_v6()) {
        co_return platform::Error{
            fmt::format("STUN server returned non-IPv6 address: {}", socket_address_text(*mapped))};
    }
    co_return Found{std::move(server), *mapped};
}

asio::awaitable<void> PublicIpv6Discovery::query_public_ipv6_via_stun() {
    const auto executor = co_await asio::this_coro::executor;
    const auto count = settings_.stun_servers.size();
    auto board = std::make_shared<QueryBoard>(executor, count);
    for (std::size_t i = 0; i < count; ++i) {
        asio::co_spawn(
            executor,
            record_query(board, i, query_stun_ipv6(settings_.stun_servers[i], &board->sockets[i])),
            asio::detached);
    }
    // Looks before every wait, so an outcome that came before the wait is seen; of the outcomes
    // that are in when it looks, the earliest listed success wins.
    std::optional<std::size_t> winner;
    const auto look = [&] {
        for (std::size_t i = 0; i < count && !winner; ++i) {
            if (board->outcomes[i] && board->outcomes[i]->ok()) {
                winner = i;
            }
        }
    };
    look();
    while (!winner && board->finished < count) {
        co_await board->wake.async_wait(asio::as_tuple(asio::use_awaitable));
        look();
    }
    if (winner) {
        auto [server, address] = board->outcomes[*winner]->value();
        address.port(0);
        store(address);
        LOG_DEBUG(common::kCommonLogTarget, "Found public IPv6 address via STUN server {}: {}",
                  server, socket_address_text(address));
        for (std::size_t j = 0; j < count; ++j) {
            if (board->sockets[j] != nullptr) {
                boost::system::error_code ignored;
                board->sockets[j]->close(ignored);
            }
        }
    } else {
        LOG_ERROR(common::kCommonLogTarget, "Failed to get public IPv6 address: {}",
                  board->last_error ? board->last_error->text : make_stun_resolve_error().text);
    }
    // The abandoned queries end at once, with the receive they waited for aborted.
    while (board->finished < count) {
        co_await board->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

void PublicIpv6Discovery::run_public_ipv6_thread() {
    std::exception_ptr failure;
    try {
        asio::io_context io(1);
        asio::co_spawn(io, refresh_public_ipv6_and_wait(),
                       [&failure](std::exception_ptr e) { failure = e; });
        io.run();
    } catch (const std::exception& e) {
        LOG_WARN(common::kCommonLogTarget, "Failed to start the {} thread: {}", "public IPv6",
                 e.what());
        return;
    }
    // What escaped the discovery (its STUN task included) ends the thread with a line, as it
    // does for the other probe threads.
    if (failure) {
        LOG_ERROR(common::kCommonLogTarget, "The {} thread failed: {}", "public IPv6",
                  common::exception_text(failure));
    }
}

bool start_public_ipv6_thread(const ThreadLauncher& launch) {
    return start_probe_thread(
        "public IPv6", [] { PublicIpv6Discovery::global().run_public_ipv6_thread(); }, launch);
}

}  // namespace tarnwick::probes
