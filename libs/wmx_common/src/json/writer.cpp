// The writer's non-template steps: string escaping, the 32-bit float layout and byte lists.
#include "wmx_common/json/writer.hpp"

#include "wmx_common/json/detail/scan_inline.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace wmx_common::json {

namespace {

// For each byte, the character after the backslash of its escape; 'u' for the \u00xx form,
// 0 where the byte is copied unchanged.
constexpr std::array<char, 256> escape_table() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 'u';
    }
    table['"'] = '"';
    table['\\'] = '\\';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    return table;
}

constexpr std::array<char, 256> escapes = escape_table();

void append_escape(std::string& out, unsigned char byte) {
    const char kind = escapes[byte];
    if (kind != 'u') {
        const char pair[2] = {'\\', kind};
        out.append(pair, 2);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    const char code[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
    out.append(code, 6);
}

// The shortest round-trip digits of a finite, non-zero magnitude, with the exponent p that
// makes the value 0.d1d2...dn times ten to the power p.
struct Digits {
    char text[12];
    int count = 0;
    int p = 0;
};

Digits shortest_digits(float magnitude) {
    // The scientific form of to_chars is the shortest one that reads back exactly, laid out
    // as d[.ddd]e[+-]xx.
    char sci[32];
    const char* end =
        std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific).ptr;
    Digits d;
    const char* c = sci;
    for (; c < end && *c != 'e'; ++c) {
        if (*c != '.') {
            d.text[d.count++] = *c;
        }
    }
    int exponent = 0;
    std::from_chars(c + 1 + (c[1] == '+'), end, exponent);
    while (d.count > 1 && d.text[d.count - 1] == '0') {
        --d.count;
    }
    d.p = exponent + 1;
    return d;
}

void append_zeros(std::string& out, int count) {
    out.append(static_cast<std::size_t>(count), '0');
}

void layout_digits(std::string& out, const Digits& d) {
    const int n = d.count;
    const int p = d.p;
    if (n <= p && p <= 13) {
        out.append(d.text, n);
        append_zeros(out, p - n);
        out.append(".0");
    } else if (p >= 1 && p <= 13) {
        out.append(d.text, p);
        out.push_back('.');
        out.append(d.text + p, n - p);
    } else if (p >= -5 && p <= 0) {
        out.append("0.");
        append_zeros(out, -p);
        out.append(d.text, n);
    } else {
        out.push_back(d.text[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(d.text + 1, n - 1);
        }
        out.push_back('e');
        write_integer(out, p - 1);
    }
}

// The decimal text of every byte value, each followed by ",": "0," ... "255,".
struct ByteText {
    char text[4];
    std::uint8_t length;  // with the ","
};

constexpr auto byte_texts = [] {
    std::array<ByteText, 256> table{};
    for (unsigned v = 0; v < 256; ++v) {
        ByteText& entry = table[v];
        std::uint8_t n = 0;
        if (v >= 100) {
            entry.text[n++] = static_cast<char>('0' + v / 100);
        }
        if (v >= 10) {
            entry.text[n++] = static_cast<char>('0' + v / 10 % 10);
        }
        entry.text[n++] = static_cast<char>('0' + v % 10);
        entry.text[n++] = ',';
        entry.length = n;
    }
    return table;
}();

// Byte lists are long (key pairs, file blocks): gathered on the stack a run at a time.
void append_bytes(std::string& out, std::span<const std::uint8_t> bytes) {
    char run[512];
    std::size_t used = 0;
    run[used++] = '[';
    for (const std::uint8_t byte : bytes) {
        if (used > sizeof run - 4) {
            out.append(run, used);
            used = 0;
        }
        std::memcpy(run + used, byte_texts[byte].text, 4);
        used += byte_texts[byte].length;
    }
    if (!bytes.empty()) {
        --used;  // the "," after the last byte
    }
    run[used++] = ']';
    out.append(run, used);
}

}  // namespace

void write_json_string(std::string& out, std::string_view text) {
    // The bytes to escape are exactly those that end a plain run when a string is read.
    out.push_back('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    for (;;) {
        const char* stop = detail::find_string_stop(p, end);
        out.append(p, stop);
        if (stop == end) {
            break;
        }
        append_escape(out, static_cast<unsigned char>(*stop));
        p = stop + 1;
    }
    out.push_back('"');
}

void write_f32(std::string& out, float value) {
    if (!std::isfinite(value)) {
        write_null(out);
        return;
    }
    if (std::signbit(value)) {
        out.push_back('-');
    }
    if (value == 0.0f) {
        out.append("0.0");
        return;
    }
    layout_digits(out, shortest_digits(std::fabs(value)));
}

void write_bool(std::string& out, bool value) {
    out.append(value ? "true" : "false");
}

void write_null(std::string& out) {
    out.append("null");
}

void write_byte_list(std::string& out, std::span<const std::uint8_t> bytes) {
    append_bytes(out, bytes);
}

void write_bytes_pair(std::string& out, std::span<const std::uint8_t> first,
                      std::span<const std::uint8_t> second) {
    out.push_back('[');
    append_bytes(out, first);
    out.push_back(',');
    append_bytes(out, second);
    out.push_back(']');
}

void write_tagged(std::string& out, std::string_view variant) {
    ObjectWriter object(out);
    write_json_string(object.member("t"), variant);
    object.end();
}

}  // namespace wmx_common::json
