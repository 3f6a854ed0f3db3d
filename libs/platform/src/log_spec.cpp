// Parsing and evaluation of the log specification, and the choice between the environment
// variable's value and the built-in specification.
#include "platform/log_spec.hpp"

#include <algorithm>

#include "platform/utf8.hpp"

namespace platform::log {
namespace {

// A fixed ASCII list: independent of the locale and well defined for negative char values, which
// std::isspace is not.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_space(std::string_view text) {
    return std::any_of(text.begin(), text.end(), is_space);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Cuts at every separator, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    // "a,,b" gives "a", "" and "b". Empty text gives one empty piece, so the result has at least
    // one element and parse_log_spec can use parts[0] unchecked.
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// Only the first text is lowered, so the second must already be in lower case, as the names in
// parse_level are. Letters outside ASCII are compared unchanged.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == y; });
}

std::optional<LevelFilter> parse_level(std::string_view word) {
    static constexpr std::pair<std::string_view, LevelFilter> kNames[] = {
        {"off", LevelFilter::off},   {"error", LevelFilter::error}, {"warn", LevelFilter::warn},
        {"info", LevelFilter::info}, {"debug", LevelFilter::debug}, {"trace", LevelFilter::trace},
    };
    for (const auto& [name, level] : kNames) {
        if (equals_ignoring_case(word, name)) {
            return level;
        }
    }
    return std::nullopt;
}

// Compares the raw numbers of two different enums, so they must share one numbering, with off
// below every Level. Renumbering one of them alone would shift the filter.
bool passes(Level level, LevelFilter filter) {
    return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter);
}

// Collects what the entries say while parsing goes on. Errors are gathered instead of ending the
// parse, so the final message can name all the bad entries found.
struct Entries {
    std::optional<LevelFilter> global;
    std::vector<ModuleFilter> modules;
    std::vector<std::string> errors;

    // A later entry for the same module overrides the earlier one: "net=info,net=debug" leaves a
    // single filter at debug. Module names therefore stay unique, which the sort in parse_log_spec
    // relies on.
    void set_module(std::string_view module, LevelFilter level) {
        for (auto& m : modules) {
            if (m.module == module) {
                m.level = level;
                return;
            }
        }
        modules.push_back(ModuleFilter{std::string(module), level});
    }
};

// A level name sets the level for targets that no module matches, and the last such word wins. Any
// other word is a module at full detail: "net" means the same as "net=trace". A misspelt level is
// thus taken as a module name, without an error.
void parse_word(std::string_view piece, Entries& out) {
    if (has_space(piece)) {
        out.errors.push_back(fmt::format("entry \"{}\" has white space inside", piece));
    } else if (auto level = parse_level(piece)) {
        out.global = *level;
    } else {
        out.set_module(piece, LevelFilter::trace);
    }
}

// Only the level side is trimmed: "net= debug" is accepted, but in "net =debug" the module keeps
// its trailing space and is rejected.
void parse_pair(std::string_view piece, std::size_t eq, Entries& out) {
    const std::string_view module = piece.substr(0, eq);
    const std::string_view level_text = trim(piece.substr(eq + 1));
    bool ok = true;
    if (module.empty()) {
        out.errors.push_back(fmt::format("entry \"{}\" has no module name", piece));
        ok = false;
    } else if (has_space(module)) {
        out.errors.push_back(fmt::format("module name \"{}\" has white space inside", module));
        ok = false;
    }
    // An empty level, as in "net=", keeps this default.
    std::optional<LevelFilter> level = LevelFilter::trace;
    if (!level_text.empty()) {
        level = parse_level(level_text);
        if (!level) {
            out.errors.push_back(fmt::format("\"{}\" is not a level name", level_text));
            ok = false;
        }
    }
    // ok is false whenever parse_level found nothing, so level holds a value when it is read here.
    if (ok) {
        out.set_module(module, *level);
    }
}

void parse_entry(std::string_view piece, Entries& out) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
        parse_word(piece, out);
    } else if (piece.find('=', eq + 1) != std::string_view::npos) {
        out.errors.push_back(fmt::format("entry \"{}\" has more than one '='", piece));
    } else {
        parse_pair(piece, eq, out);
    }
}

// The regular-expression library reads the number of a "{m,n}" count or of a back-reference
// into a long without an overflow check, which is undefined behaviour for 19 digits or more. Such
// a number is refused first; no count that large could compile anyway, as the library refuses
// patterns of more than 100000 states.
constexpr std::size_t kMaxFilterNumberDigits = 18;

bool has_oversized_number(std::string_view pattern) {
    std::size_t digits = 0;
    bool counted = false;  // the digits follow "{", "," or a backslash
    for (const char c : pattern) {
        if (c >= '0' && c <= '9') {
            if (counted && ++digits > kMaxFilterNumberDigits) {
                return true;
            }
            continue;
        }
        counted = c == '{' || c == ',' || c == '\\';
        digits = 0;
    }
    return false;
}

std::string join(const std::vector<std::string>& errors) {
    std::string text;
    for (const auto& e : errors) {
        text += text.empty() ? "" : "; ";
        text += e;
    }
    return text;
}

}  // namespace

bool LogSpec::enabled(Level level, std::string_view target) const {
    // The first match decides, and the list is sorted longest name first. With
    // "net=warn,net::http=debug", the target "net::http::client" gets debug. The match is by plain
    // text prefix, so "net" also covers "network". A module set to off stays silent whatever the
    // global level is.
    for (const auto& m : modules_) {
        if (target.starts_with(m.module)) {
            return passes(level, m.level);
        }
    }
    // Without a global level, targets that match no module are disabled.
    return global_.has_value() && passes(level, *global_);
}

bool LogSpec::message_passes(std::string_view message) const {
    // The pattern may match anywhere in the message; without a filter every message passes.
    return !message_filter_ || std::regex_search(message.begin(), message.end(), *message_filter_);
}

Result<LogSpec> parse_log_spec(std::string_view text) {
    const auto parts = split(text, '/');
    Entries entries;
    if (parts.size() > 2) {
        entries.errors.push_back("more than one '/'");
    }
    for (auto piece : split(parts[0], ',')) {
        piece = trim(piece);
        if (!piece.empty()) {
            parse_entry(piece, entries);
        }
    }
    LogSpec spec;
    if (parts.size() == 2 && has_oversized_number(parts[1])) {
        entries.errors.push_back(
            fmt::format("invalid message filter: a count or reference of more than {} digits",
                        kMaxFilterNumberDigits));
    } else if (parts.size() == 2) {
        try {
            spec.message_filter_.emplace(std::string(parts[1]), std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            entries.errors.push_back(fmt::format("invalid message filter: {}", e.what()));
        }
    }
    if (!entries.errors.empty()) {
        return Error::io(IoKind::invalid_input, join(entries.errors));
    }
    std::stable_sort(
        entries.modules.begin(), entries.modules.end(),
        [](const auto& a, const auto& b) { return a.module.size() > b.module.size(); });
    spec.global_ = entries.global;
    spec.modules_ = std::move(entries.modules);
    return spec;
}

// Falls back to the built-in text when the variable is unset, is not valid UTF-8 or does not
// parse. The parse error of the variable's value is dropped, so the caller sees an error only if
// the built-in text fails.
Result<LogSpec> select_log_spec(const char* env_value) {
    if (env_value != nullptr && is_valid_utf8(env_value)) {
        auto parsed = parse_log_spec(env_value);
        if (parsed.ok()) {
            return parsed;
        }
    }
    return parse_log_spec(kDefaultLogSpec);
}

}  // namespace platform::log
