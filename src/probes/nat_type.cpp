// The NAT-type test: the thread body with its retry loop, one attempt, and the checks of a
// server list that a rendezvous server sends along.
#include "probes/nat_type.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/duration_text.hpp"
#include "common/log_target.hpp"
#include "platform/log.hpp"
#include "transport/endpoint.hpp"
#include "wmx_common/config/config_store.hpp"

namespace tarnwick::probes {
namespace {

namespace asio = boost::asio;
namespace rp = transport::rendezvous_proto;

// Clears the flag however the thread body ends.
class FlagGuard {
  public:
    explicit FlagGuard(std::atomic<bool>& flag) : flag_(flag) {}
    ~FlagGuard() { flag_.store(false); }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

  private:
    std::atomic<bool>& flag_;
};

// A C0 control, DEL, or a C1 control in its UTF-8 form (C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) {
                return true;
            }
        }
    }
    return false;
}

// The standard text form of the address: no port, no brackets, and no scope of an IPv6 one
// ("fe80::1", not "fe80::1%eth0").
std::string address_text(const asio::ip::address& address) {
    if (!address.is_v6()) {
        return address.to_string();
    }
    auto v6 = address.to_v6();
    v6.scope_id(0);
    return v6.to_string();
}

std::string join_servers(const std::vector<std::string>& servers) {
    std::string joined;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i != 0) {
            joined += ',';
        }
        joined += servers[i];
    }
    return joined;
}

}  // namespace

std::string nat_type_name(std::int32_t nat_type) {
    switch (nat_type) {
        case kUnknownNat:
            return "UNKNOWN_NAT";
        case kAsymmetric:
            return "ASYMMETRIC";
        case kSymmetric:
            return "SYMMETRIC";
        default:
            return std::to_string(nat_type);
    }
}

platform::Status check_server_update(const rp::ServerListUpdate& update) {
    if (update.servers.size() > kMaxUpdateServers) {
        return platform::Error{
            fmt::format("{} servers, more than {}", update.servers.size(), kMaxUpdateServers)};
    }
    for (std::size_t i = 0; i < update.servers.size(); ++i) {
        const std::string& server = update.servers[i];
        if (server.empty()) {
            return platform::Error{fmt::format("server {} is empty", i + 1)};
        }
        if (server.size() > kMaxUpdateServerBytes) {
            return platform::Error{fmt::format("server {} has {} bytes, more than {}", i + 1,
                                               server.size(), kMaxUpdateServerBytes)};
        }
        if (server.find(',') != std::string::npos) {
            return platform::Error{fmt::format("server {} holds a ','", i + 1)};
        }
        if (has_control_character(server)) {
            return platform::Error{fmt::format("server {} holds a control character", i + 1)};
        }
    }
    return {};
}

void store_server_update(wmx_common::config::ConfigStore& store,
                         const rp::ServerListUpdate& update) {
    if (auto checked = check_server_update(update); !checked) {
        LOG_WARN(common::kCommonLogTarget, "Ignoring server list update: {}", checked.error().text);
        return;
    }
    store.options().set_option("rendezvous-servers", join_servers(update.servers));
    store.rendezvous().set_serial(update.serial);
}

bool sleep_between_attempts(std::chrono::seconds delay) {
    // The library's sleep resumes after a signal for the time left.
    std::this_thread::sleep_for(delay);
    return true;
}

NatTest::NatTest(wmx_common::config::ConfigStore& store, NatTestSeams seams)
    : store_(store), seams_(std::move(seams)) {
    if (!seams_.clock) {
        seams_.clock = &platform::monotonic_clock();
    }
}

void NatTest::run_nat_test_thread() {
    if (is_testing_nat_.exchange(true)) {
        return;
    }
    const FlagGuard guard(is_testing_nat_);
    try {
        test_until_decided();
    } catch (const std::exception& e) {
        // A runtime that cannot be built, or memory running out: the test ends here.
        LOG_ERROR(common::kCommonLogTarget, "test nat: {}", e.what());
    }
}

void NatTest::test_until_decided() {
    run_on_own_runtime(seams_.query_socks_ws());
    if (store_.proxy().get_socks() || store_.options().get_option("allow-websocket") == "Y") {
        store_.rendezvous().set_nat_type(kSymmetric);
        return;
    }
    std::int64_t delay = 0;
    for (;;) {
        auto decided = run_on_own_runtime(test_nat_type_once());
        if (decided && *decided) {
            return;
        }
        if (!decided) {
            LOG_ERROR(common::kCommonLogTarget, "test nat: {}", decided.error().text);
        }
        if (store_.rendezvous().get_nat_type() != kUnknownNat) {
            return;
        }
        delay = std::min(2 * delay + 1, kMaxNatRetryDelaySecs);
        if (!seams_.sleep(std::chrono::seconds(delay))) {
            return;
        }
    }
}

asio::awaitable<platform::Result<bool>> NatTest::test_nat_type_once() {
    LOG_INFO(common::kCommonLogTarget, "Testing nat ...");
    co_return co_await probe_servers();
}

asio::awaitable<platform::Result<bool>> NatTest::probe_servers() {
    const auto start = seams_.clock->now();
    const std::string server_a = store_.rendezvous().get_rendezvous_server();
    const std::array<std::string, 2> servers = {server_a, transport::offset_port(server_a, -1)};
    rp::RendezvousMessage request;
    request.set(rp::NatProbeRequest{store_.rendezvous().get_serial(), {}});

    std::optional<asio::ip::tcp::endpoint> local;
    std::array<std::int32_t, 2> ports = {0, 0};
    for (std::size_t i = 0; i < servers.size(); ++i) {
        auto stream = co_await seams_.connect(servers[i], local, kProbeTimeoutMs);
        if (!stream) {
            co_return stream.take_error();
        }
        if (i == 0) {
            local = (*stream)->local_addr();
            store_.options().set_option("local-ip-addr", address_text(local->address()));
        }
        if (auto sent = co_await (*stream)->send_message(request); !sent) {
            co_return sent.take_error();
        }
        const auto message = co_await read_next_rendezvous_message(**stream, std::nullopt);
        if (!message) {
            break;
        }
        if (const auto* reply = message->get_if<rp::NatProbeReply>()) {
            LOG_DEBUG(common::kCommonLogTarget, "Got nat response from {}: port={}", servers[i],
                      reply->port);
            ports[i] = reply->port;
            if (reply->server_update) {
                store_server_update(store_, *reply->server_update);
            }
        }
    }
    if (ports[0] <= 0 || ports[1] <= 0) {
        co_return false;
    }
    const std::int32_t nat_type = ports[0] == ports[1] ? kAsymmetric : kSymmetric;
    store_.rendezvous().set_nat_type(nat_type);
    LOG_INFO(common::kCommonLogTarget, "Tested nat type: {} in {}", nat_type_name(nat_type),
             common::duration_text(seams_.clock->now() - start));
    co_return true;
}

}  // namespace tarnwick::probes
