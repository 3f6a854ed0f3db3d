// Fuzz target for the PEM bundle reader of the system's trusted roots.
//
// The whole input is the bundle text. Checks: every certificate is the base64 body of a
// CERTIFICATE block, so it is never empty; every error names the bundle; reading the text with
// CR LF line ends gives the same certificates and errors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "platform/trusted_roots.hpp"

namespace {

using fuzz_support::check;

platform::TrustedRoots read(std::string_view text) {
    platform::TrustedRoots roots;
    platform::read_pem_certificates(text, "bundle.pem", roots);
    return roots;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto roots = read(text);
    for (const auto& der : roots.certificates) {
        check(!der.empty());
    }
    for (const auto& error : roots.errors) {
        check(error.starts_with("bundle.pem: "));
    }
    if (text.find('\r') == text.npos) {
        std::string crlf;
        for (const char c : text) {
            if (c == '\n') {
                crlf += '\r';
            }
            crlf += c;
        }
        const auto again = read(crlf);
        check(again.certificates == roots.certificates);
        check(again.errors == roots.errors);
    }
    return 0;
}
