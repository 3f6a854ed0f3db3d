// Fuzz target for the target of a proxied connect.
//
// The whole input is the target text. Checks: a host name is at most 255 bytes and holds no
// control character, space or DEL, so the CONNECT request has exactly its three line ends (no
// credentials) and the SOCKS5 request can be built; an address target reads back from its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "transport/proxy.hpp"
#include "transport/socks5.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto target = transport::TargetAddress::parse(text);
    if (!target) {
        return 0;
    }
    const auto [host, port] = transport::target_host_port(target.value());
    for (const char c : host) {
        check((unsigned char)c > 0x20 && c != 0x7f);
    }
    check(host.size() <= 255 || host.front() == '[');
    const auto proxy = transport::Proxy::from_settings("http://127.0.0.1:3128", 0).value();
    const auto request = transport::build_connect_request(proxy, host, port);
    std::size_t line_ends = 0;
    for (std::size_t at = request.find('\n'); at != std::string::npos;
         at = request.find('\n', at + 1)) {
        ++line_ends;
    }
    check(line_ends == 3);
    check(transport::socks5_connect_request(target.value()).ok());
    if (std::holds_alternative<boost::asio::ip::tcp::endpoint>(target->value)) {
        const auto again = transport::TargetAddress::parse(host + ":" + std::to_string(port));
        check(again.ok() && again->value == target->value);
    }
    return 0;
}
