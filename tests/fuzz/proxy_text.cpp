// Fuzz target for the proxy text of the settings and the URL reader under it, with no lookups
// (names resolve to nothing).
//
// The whole input is the text. Checks: reading a URL's serialised form again gives the same
// form; an error text never shows what stood before an '@' of a URL that was read; a proxy read
// as HTTP or HTTPS has an address text that splits and resolves without a lookup when literal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "transport/proxy.hpp"
#include "transport/url.hpp"

namespace {

using boost::asio::ip::tcp;
using fuzz_support::check;

platform::Result<std::vector<tcp::endpoint>> literal_only(const std::string& host,
                                                          std::uint16_t port) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    if (ec) {
        return std::vector<tcp::endpoint>{};
    }
    return std::vector<tcp::endpoint>{{address, port}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto url = transport::parse_url(text)) {
        const auto again = transport::parse_url(url->text());
        check(again.ok() && again->text() == url->text());
    }
    const auto proxy = transport::Proxy::from_settings(text, 0, literal_only);
    if (!proxy) {
        const auto shown = proxy.error().text();
        if (proxy.error().kind == transport::ProxyError::Kind::UrlBadScheme &&
            shown.find('@') != std::string::npos) {
            check(shown.starts_with("The url is error: ***@"));
        }
        return 0;
    }
    if (proxy->kind != transport::Proxy::Kind::Socks5) {
        check(!proxy->address.empty());
        const auto address_text = transport::proxy_address_text(proxy.value());
        check(address_text.size() > proxy->address.size() || address_text == proxy->address);
        (void)transport::proxy_host_text(proxy.value());
        (void)transport::resolve_proxy_address(proxy.value(), literal_only);
    }
    if (proxy->credentials) {
        check(!proxy->credentials->password.empty());
    }
    return 0;
}
