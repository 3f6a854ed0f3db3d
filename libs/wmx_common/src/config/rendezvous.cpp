// Server list, current server, latencies, NAT type and serial.
#include "wmx_common/config/rendezvous.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "platform/log.hpp"
#include "wmx_common/config/builtin_defaults.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace wmx_common::config {
namespace {

// Chooses the server to contact from the stored options, the settings record and a built-in list,
// and lets measured latencies change the stored choice. A custom option wins over the stored list,
// and the built-in list is the last resort. update_server_latency fills the latency map and writes
// the fastest entry into the record, where get_rendezvous_server later reads it back. The map is
// shared under latencies_mutex_, which each helper that touches it takes for itself.
std::vector<std::string> builtin_servers() {
    return {kBuiltinRendezvousServers.begin(), kBuiltinRendezvousServers.end()};
}

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

}  // namespace

std::vector<std::string> server_list_entries(std::string_view text) {
    std::vector<std::string> entries;
    for (std::size_t start = 0;;) {
        const std::size_t comma = text.find(',', start);
        // After the last comma, `comma` is npos and the count is far too large, so substr clamps
        // it to the end of the text.
        const std::string_view piece = text.substr(start, comma - start);
        // A piece without a dot is dropped, and so is an empty one: "a.com,,local,b.org" gives
        // "a.com" and "b.org". Spaces are not trimmed.
        if (piece.find('.') != std::string_view::npos) {
            entries.emplace_back(piece);
        }
        if (comma == std::string_view::npos) {
            return entries;
        }
        start = comma + 1;
    }
}

RendezvousServers::RendezvousServers(Options& options, SettingsRecord& settings)
    : options_(options), settings_(settings) {}

std::vector<std::string> rendezvous_servers_in(const SettingsView& settings) {
    if (auto custom = settings.get_option("custom-rendezvous-server"); !custom.empty()) {
        // The custom value is returned whole: it is neither split at commas nor required to hold a
        // dot.
        return {std::move(custom)};
    }
    // The stored list counts only from serial 4 upwards; a list without a usable entry still falls
    // through to the built-in one.
    if (settings.record().serial > 3) {
        auto entries = server_list_entries(settings.get_option("rendezvous-servers"));
        if (!entries.empty()) {
            return entries;
        }
    }
    return builtin_servers();
}

std::vector<std::string> RendezvousServers::get_rendezvous_servers() {
    return options_.read_settings(rendezvous_servers_in);
}

std::string RendezvousServers::get_rendezvous_server() {
    std::string server = options_.get_option("custom-rendezvous-server");
    if (server.empty()) {
        const auto list = get_rendezvous_servers();
        // With two or more candidates the stored server must be one of them, or the first takes
        // over: {a.x, b.x} with c.x stored gives a.x. With a single candidate the stored server is
        // used unchecked below.
        if (list.size() >= 2) {
            const auto stored = settings_.get_field(&Config2::rendezvous_server);
            server = contains(list, stored) ? stored : list.front();
        }
    }
    if (server.empty()) {
        server = settings_.get_field(&Config2::rendezvous_server);
    }
    if (server.empty()) {
        // front() needs a non-empty list, so the built-in list must keep at least one entry.
        server = get_rendezvous_servers().front();
    }
    if (server.find(':') == std::string::npos) {
        server = fmt::format("{}:{}", server, kRendezvousPort);
    }
    return server;
}

void RendezvousServers::update_server_latency(const std::string& server, std::int64_t latency) {
    {
        // The inner block releases the mutex before fastest_server takes it again.
        std::lock_guard lock(latencies_mutex_);
        latencies_.insert_or_assign(server, latency);
    }
    const auto fastest = fastest_server();
    if (!fastest) {
        return;
    }
    settings_.write([&](Config2& r) {
        // An unchanged server returns here, so repeated measurements do not rewrite the file.
        if (r.rendezvous_server == *fastest) {
            return;
        }
        // Asked first so that, with debug logging off, latencies_text neither takes the mutex nor
        // builds its text.
        if (platform::log::enabled(platform::log::Level::debug, kLogTarget)) {
            LOG_DEBUG(kLogTarget, "Update rendezvous_server in config to {}", *fastest);
            LOG_DEBUG(kLogTarget, "{}", latencies_text());
        }
        r.rendezvous_server = *fastest;
        settings_.store(r);
    });
}

// The first entry, in the map's order, with the smallest latency above 0.
std::optional<std::string> RendezvousServers::fastest_server() {
    std::lock_guard lock(latencies_mutex_);
    // Points into the map, which is valid only while the lock is held; the return makes a copy.
    // Latencies of 30, 20, 20 and -1 choose the first 20.
    const std::string* chosen = nullptr;
    std::int64_t bound = std::numeric_limits<std::int64_t>::max();
    for (const auto& [server, latency] : latencies_) {
        if (latency > 0 && latency < bound) {
            chosen = &server;
            bound = latency;
        }
    }
    // An empty name with the best latency gives no result; the next fastest is not tried.
    if (chosen == nullptr || chosen->empty()) {
        return std::nullopt;
    }
    return *chosen;
}

// {"a": 1, "b": 2}
std::string RendezvousServers::latencies_text() {
    std::lock_guard lock(latencies_mutex_);
    std::string out = "{";
    for (const auto& [server, latency] : latencies_) {
        out += fmt::format("{}{}: {}", out.size() > 1 ? ", " : "", debug_quoted(server), latency);
    }
    return out + "}";
}

void RendezvousServers::reset_server_latencies() {
    std::lock_guard lock(latencies_mutex_);
    latencies_.clear();
}

// Gives 0 before any latency is known, otherwise the largest one: -1 and 40 give 40, and a
// negative result means that every latency is negative.
std::int64_t RendezvousServers::get_online_state() {
    std::lock_guard lock(latencies_mutex_);
    if (latencies_.empty()) {
        return 0;
    }
    const auto largest =
        std::max_element(latencies_.begin(), latencies_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return largest->second;
}

std::int32_t RendezvousServers::get_nat_type() {
    return settings_.get_field(&Config2::nat_type);
}

void RendezvousServers::set_nat_type(std::int32_t nat_type) {
    settings_.set_field(&Config2::nat_type, nat_type);
}

std::int32_t RendezvousServers::get_serial() {
    // The floor of 3 applies to this result only: a stored 0 reads as 3 here and stays 0 in the
    // record.
    return std::max(settings_.get_field(&Config2::serial), std::int32_t{3});
}

void RendezvousServers::set_serial(std::int32_t serial) {
    settings_.set_field(&Config2::serial, serial);
}

}  // namespace wmx_common::config
