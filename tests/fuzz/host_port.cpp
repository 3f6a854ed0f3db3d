// Fuzz target for the host:port texts. Input: the target text, optionally followed by "\n" and
// the rendezvous server text. The address matchers must agree with the patterns they stand for
// (checked through std::regex on texts of up to 64 bytes, which is all its recursive matcher can
// take), no helper may crash, and the mapping returns its target or a "ws://" / "wss://" URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "support/address_patterns.hpp"
#include "transport/endpoint.hpp"

namespace {

using fuzz_support::check;

void check_matchers(std::string_view text) {
    if (text.size() > 64) {
        return;
    }
    check(transport::is_ipv6_text(text) ==
          test_support::regex_matches(test_support::ipv6_pattern(), text));
    check(transport::is_ipv4_text(text) ==
          test_support::regex_matches(test_support::ipv4_pattern(), text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view target = input.substr(0, newline);
    const std::string_view server =
        newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    check_matchers(target);
    check_matchers(server);

    if (const auto split = transport::split_host_port(target)) {
        check(split->port > 0);
        check(split->host.size() < target.size());
    }
    const std::string shifted = transport::offset_port(target, -1);
    check(shifted == target || transport::split_host_port(target).has_value());
    const std::string completed = transport::add_default_port(target);
    check(completed == target || completed.ends_with(":21116"));

    const std::string_view api = size % 2 == 0 ? "https://api.example" : "http://api.example";
    const std::string mapped = transport::map_websocket_endpoint(target, "Y", api, server);
    check(mapped == target || mapped.starts_with("ws://") || mapped.starts_with("wss://"));
    check(transport::map_websocket_endpoint(target, "y", api, server) == target);
    return 0;
}
