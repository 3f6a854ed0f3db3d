// The PEM bundle reader: "-----BEGIN L-----" ... "-----END L-----" blocks, line by line, with
// CR LF or LF line ends; the base64 body of each CERTIFICATE block decoded to DER.
#include <sodium.h>

#include <fmt/format.h>

#include <optional>

#include "platform/trusted_roots.hpp"

namespace platform {
namespace {

// Cuts the text at line feeds and hands each numbered line to PemReader, which is either outside a
// block, looking for a begin line, or inside one, gathering body lines until an end line. A
// finished CERTIFICATE block is decoded and appended to the caller's TrustedRoots; a malformed
// block adds an error there instead, and reading carries on. end() must follow the last line, or a
// block still open would go unreported.
constexpr std::string_view begin_mark = "-----BEGIN ";
constexpr std::string_view end_mark = "-----END ";
constexpr std::string_view dashes = "-----";

// The label of a "-----BEGIN L-----" or "-----END L-----" line.
std::optional<std::string_view> label_of(std::string_view line, std::string_view mark) {
    if (!line.starts_with(mark) || !line.ends_with(dashes) ||
        line.size() < mark.size() + dashes.size()) {
        return std::nullopt;
    }
    return line.substr(mark.size(), line.size() - mark.size() - dashes.size());
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view body) {
    if (sodium_init() < 0) {
        return std::nullopt;
    }
    // Four characters carry at most three bytes, and the extra three cover the remainder the
    // division drops: 10 characters get 10 / 4 * 3 + 3 = 9 bytes of room.
    std::vector<std::uint8_t> out(body.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can return 0 after stopping at a character it does not
    // know, so the pointer is compared with the body's end to catch trailing text. An empty body,
    // length 0, is refused as well.
    if (sodium_base642bin(out.data(), out.size(), body.data(), body.size(), " \t\r\n", &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != body.data() + body.size() || length == 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The path and the label are views and the result is a reference, so the caller's text, path and
// TrustedRoots must outlive the reader.
class PemReader {
  public:
    PemReader(std::string_view path, TrustedRoots& out) : path_(path), out_(out) {}

    void line(std::string_view text, std::size_t number) {
        if (!text.empty() && text.back() == '\r') {
            text.remove_suffix(1);
        }
        if (!label_) {
            if (auto label = label_of(text, begin_mark)) {
                label_ = *label;
                start_ = number;
                body_.clear();
            }
            return;
        }
        if (auto label = label_of(text, end_mark)) {
            finish(*label);
            return;
        }
        if (label_of(text, begin_mark)) {
            // A begin line inside a block reports the open block and starts a new one here, so a
            // lost end line does not swallow the next certificate.
            fail(fmt::format("{} block at line {} has no end line", *label_, start_));
            label_ = label_of(text, begin_mark);
            start_ = number;
            body_.clear();
            return;
        }
        body_ += text;
        body_ += '\n';
    }

    void end() {
        if (label_) {
            fail(fmt::format("{} block at line {} has no end line", *label_, start_));
        }
    }

  private:
    void finish(std::string_view end_label) {
        const auto label = *label_;
        label_.reset();
        if (end_label != label) {
            fail(fmt::format("{} block at line {} ends as {}", label, start_, end_label));
            return;
        }
        if (label != "CERTIFICATE") {
            return;
        }
        auto der = decode_base64(body_);
        if (!der) {
            fail(fmt::format("CERTIFICATE block at line {} is not valid base64", start_));
            return;
        }
        out_.certificates.push_back(std::move(*der));
    }

    void fail(std::string reason) { out_.errors.push_back(fmt::format("{}: {}", path_, reason)); }

    std::string_view path_;
    TrustedRoots& out_;
    std::optional<std::string_view> label_;
    std::size_t start_ = 0;
    std::string body_;
};

}  // namespace

void read_pem_certificates(std::string_view text, std::string_view path, TrustedRoots& out) {
    PemReader reader(path, out);
    std::size_t number = 1;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        reader.line(text.substr(0, newline), number++);
        // Without a final line feed, substr has taken the whole rest and the loop ends here; with
        // one, no extra empty line follows.
        text.remove_prefix(newline == text.npos ? text.size() : newline + 1);
    }
    reader.end();
}

}  // namespace platform
