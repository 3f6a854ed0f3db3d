// Connects to a rendezvous target the way the service does and asks it for the source port it
// sees, for people and black-box checks:
//
//   transport_probe [--proxy T --username U --password P] [--local A] [--timeout MS]
//                   [--serial N] TARGET
//
// A given proxy is stored in the configuration under $HOME first (without --proxy the stored
// setting applies as it is). The connect is `connect_stream`, or `connect_to_target` for a
// "ws://" or "wss://" TARGET. It prints "local <addr>", sends a NatProbeRequest and prints
// "reply port=<p>" (with " serial=<s> servers=<a,b>" when the reply carries a server list),
// "end of stream", or "error: <text>" with exit status 1.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "common/transport_settings.hpp"
#include "transport/connect.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using transport::rendezvous_proto::NatProbeReply;
using transport::rendezvous_proto::NatProbeRequest;
using transport::rendezvous_proto::RendezvousMessage;

struct Options {
    std::optional<wmx_common::config::Socks5Server> proxy;
    std::string username;
    std::string password;
    std::optional<tcp::endpoint> local;
    std::uint64_t timeout_ms = 18'000;
    std::int32_t serial = 0;
    std::string target;
};

constexpr const char* kUsage =
    "usage: transport_probe [--proxy T --username U --password P] [--local A] [--timeout MS] "
    "[--serial N] TARGET";

// "1.2.3.4:5" or "[v6]:5".
std::optional<tcp::endpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    auto host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(std::string(host), ec);
    std::size_t used = 0;
    unsigned long port = 0;
    try {
        port = std::stoul(std::string(text.substr(colon + 1)), &used);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (ec || used != text.size() - colon - 1 || port > 65535) {
        return std::nullopt;
    }
    return tcp::endpoint(address, static_cast<std::uint16_t>(port));
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
    try {
        std::size_t used = 0;
        const auto value = std::stoll(std::string(text), &used);
        if (used != text.size() || value < 0 ||
            static_cast<unsigned long long>(value) > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
        return static_cast<T>(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The options, or nullopt (with the reason on standard error) for a command line that does not
// read.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    std::optional<std::string> proxy, username, password;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string_view value = has_value ? argv[i + 1] : "";
        bool read = has_value;
        if (arg == "--proxy") {
            proxy = value;
        } else if (arg == "--username") {
            username = value;
        } else if (arg == "--password") {
            password = value;
        } else if (arg == "--local") {
            options.local = parse_endpoint(value);
            read = read && options.local;
        } else if (arg == "--timeout") {
            const auto ms = parse_number<std::uint64_t>(value);
            read = read && ms;
            options.timeout_ms = ms.value_or(0);
        } else if (arg == "--serial") {
            const auto serial = parse_number<std::int32_t>(value);
            read = read && serial;
            options.serial = serial.value_or(0);
        } else if (options.target.empty() && !arg.starts_with("--")) {
            options.target = arg;
            continue;
        } else {
            read = false;
        }
        if (!read) {
            std::fprintf(stderr, "transport_probe: bad argument %s\n%s\n", argv[i], kUsage);
            return std::nullopt;
        }
        ++i;
    }
    if (options.target.empty() || (!proxy && (username || password))) {
        std::fprintf(stderr, "%s\n", kUsage);
        return std::nullopt;
    }
    if (proxy) {
        options.proxy =
            wmx_common::config::Socks5Server{*proxy, username.value_or(""), password.value_or("")};
    }
    return options;
}

bool is_websocket_url(std::string_view text) {
    return text.starts_with("ws://") || text.starts_with("wss://");
}

std::string describe(const NatProbeReply& reply) {
    auto text = fmt::format("reply port={}", reply.port);
    if (reply.server_update) {
        text += fmt::format(" serial={} servers={}", reply.server_update->serial,
                            fmt::join(reply.server_update->servers, ","));
    }
    return text;
}

// The probe's exchange; prints its lines and returns the exit status.
asio::awaitable<int> probe(Options options, transport::Settings& settings) {
    // One co_await per statement: g++ 12 mishandles the temporaries of a co_await inside a
    // conditional expression.
    std::optional<platform::Result<transport::TransportStream>> connected;
    if (is_websocket_url(options.target)) {
        connected.emplace(
            co_await transport::connect_to_target(options.target, options.timeout_ms, settings));
    } else {
        connected.emplace(co_await transport::connect_stream(options.target, options.local,
                                                             options.timeout_ms, settings));
    }
    auto& stream = *connected;
    if (!stream) {
        std::printf("error: %s\n", stream.error().text.c_str());
        co_return 1;
    }
    std::printf("local %s\n", fmt::format("{}", fmt::streamed(stream->local_addr())).c_str());
    RendezvousMessage request;
    request.set(NatProbeRequest{options.serial, {}});
    if (auto sent = co_await stream->send_message(request); !sent) {
        std::printf("error: %s\n", sent.error().text.c_str());
        co_return 1;
    }
    auto frame = co_await stream->next_frame_timeout(options.timeout_ms);
    if (!frame) {
        std::printf("error: %s\n", frame.error().text.c_str());
        co_return 1;
    }
    if (!frame.value()) {
        std::printf("end of stream\n");
        co_return 0;
    }
    auto message = RendezvousMessage::parse(*frame.value());
    if (!message) {
        std::printf("error: %s\n", message.error().text.c_str());
        co_return 1;
    }
    const auto* reply = message->get_if<NatProbeReply>();
    if (!reply) {
        std::printf("error: unexpected message case %u\n", message->case_number());
        co_return 1;
    }
    std::printf("%s\n", describe(*reply).c_str());
    co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) {
        return 2;
    }
    auto& store = wmx_common::config::ConfigStore::global();
    if (options->proxy) {
        store.proxy().set_socks(options->proxy);
    }
    tarnwick::common::StoreTransportSettings settings(store);
    asio::io_context io;
    int status = 1;
    asio::co_spawn(io, probe(std::move(*options), settings),
                   [&](std::exception_ptr failure, int s) {
                       if (failure) {
                           std::rethrow_exception(failure);
                       }
                       status = s;
                   });
    io.run();
    std::fflush(stdout);
    return status;
}
