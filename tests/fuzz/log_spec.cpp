// Fuzz target for the log specification that the environment variable holds: the bytes are the
// variable's value. The parser is checked against a model of the text rules written here (pieces
// cut at "/" and ",", trimmed, a level word, a module name, "module=" or "module=level", any
// white space inside a name, a second "=", a third "/", an unknown level word, or a filter that
// does not compile or holds a count of 19 digits or more, making the whole text invalid, a later
// entry replacing an earlier one), and
// the specification it gives decides every record as the longest matching module entry, else the
// global one, would. The choice between the variable and the built-in text must take the value
// exactly when it is UTF-8 and valid.
//
// The message filter is compiled but never run here: how long a match takes is the pattern's
// author's business, and the variable is set by the user the service runs as.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "platform/log_spec.hpp"
#include "platform/utf8.hpp"

namespace {

using fuzz_support::check;
using platform::log::Level;
using platform::log::LevelFilter;
using platform::log::LogSpec;

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

bool has_blank(std::string_view text) {
    return text.find_first_of(kBlanks) != std::string_view::npos;
}

std::vector<std::string_view> cut(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

std::optional<LevelFilter> level_named(std::string_view word) {
    std::string lower(word);
    for (char& c : lower) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    static const std::map<std::string, LevelFilter, std::less<>> kLevels = {
        {"off", LevelFilter::off},   {"error", LevelFilter::error}, {"warn", LevelFilter::warn},
        {"info", LevelFilter::info}, {"debug", LevelFilter::debug}, {"trace", LevelFilter::trace}};
    const auto found = kLevels.find(lower);
    return found == kLevels.end() ? std::nullopt : std::optional(found->second);
}

// A count ("{m,n}") or back-reference number of 19 digits or more, which the parser refuses
// before the regular-expression library could overflow reading it.
bool has_long_number(std::string_view pattern) {
    for (std::size_t at = pattern.find_first_of("{,\\"); at != std::string_view::npos;
         at = pattern.find_first_of("{,\\", at + 1)) {
        const auto end = pattern.find_first_not_of("0123456789", at + 1);
        const auto digits = (end == std::string_view::npos ? pattern.size() : end) - at - 1;
        if (digits >= 19) {
            return true;
        }
    }
    return false;
}

struct Model {
    bool valid = true;
    std::optional<LevelFilter> global;
    std::map<std::string, LevelFilter> modules;
    bool filter = false;
};

void model_entry(std::string_view piece, Model& m) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
        if (has_blank(piece)) {
            m.valid = false;
        } else if (const auto level = level_named(piece)) {
            m.global = level;
        } else {
            m.modules[std::string(piece)] = LevelFilter::trace;
        }
        return;
    }
    const std::string_view module = piece.substr(0, eq);
    const std::string_view level_text = trim(piece.substr(eq + 1));
    const auto level =
        level_text.empty() ? std::optional(LevelFilter::trace) : level_named(level_text);
    if (piece.find('=', eq + 1) != std::string_view::npos || module.empty() || has_blank(module) ||
        !level) {
        m.valid = false;
        return;
    }
    m.modules[std::string(module)] = *level;
}

Model model_of(std::string_view text) {
    Model m;
    const auto parts = cut(text, '/');
    m.valid = parts.size() <= 2;
    for (const auto piece : cut(parts[0], ',')) {
        if (const auto entry = trim(piece); !entry.empty()) {
            model_entry(entry, m);
        }
    }
    if (parts.size() == 2 && has_long_number(parts[1])) {
        m.valid = false;
    } else if (parts.size() == 2) {
        try {
            std::regex compiled{std::string(parts[1]), std::regex::ECMAScript};
            m.filter = true;
        } catch (const std::regex_error&) {
            m.valid = false;
        }
    }
    return m;
}

bool model_enabled(const Model& m, Level level, std::string_view target) {
    std::optional<LevelFilter> decides = m.global;
    std::size_t longest = 0;  // module names are never empty
    for (const auto& [module, filter] : m.modules) {
        if (target.starts_with(module) && module.size() > longest) {
            decides = filter;
            longest = module.size();
        }
    }
    return decides && static_cast<int>(level) <= static_cast<int>(*decides);
}

void check_against(const LogSpec& spec, const Model& m) {
    check(spec.global() == m.global && spec.has_message_filter() == m.filter);
    check(spec.modules().size() == m.modules.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < spec.modules().size(); ++i) {
        const auto& entry = spec.modules()[i];
        check(seen.insert(entry.module).second);
        const auto found = m.modules.find(entry.module);
        check(found != m.modules.end() && found->second == entry.level);
        check(i == 0 || spec.modules()[i - 1].module.size() >= entry.module.size());
    }
    // Targets that each module entry matches, is a prefix of, or just misses.
    std::vector<std::string> targets = {"", "libtarnwick::ipc", "wmx_common::config"};
    for (const auto& [module, level] : m.modules) {
        targets.push_back(module);
        targets.push_back(module + "::x");
        targets.push_back(module.substr(0, module.size() / 2));
        targets.push_back(module.substr(0, module.size() - 1));
    }
    for (const auto& target : targets) {
        for (const auto level :
             {Level::error, Level::warn, Level::info, Level::debug, Level::trace}) {
            check(spec.enabled(level, target) == model_enabled(m, level, target));
        }
    }
}

bool same(const LogSpec& a, const LogSpec& b) {
    if (a.global() != b.global() || a.has_message_filter() != b.has_message_filter() ||
        a.modules().size() != b.modules().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.modules().size(); ++i) {
        if (a.modules()[i].module != b.modules()[i].module ||
            a.modules()[i].level != b.modules()[i].level) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = platform::log::parse_log_spec(text);
    const Model model = model_of(text);
    check(parsed.ok() == model.valid);
    if (parsed.ok()) {
        check_against(*parsed, model);
    }

    // The environment hands over the text up to its first NUL.
    const std::string value(text.substr(0, text.find('\0')));
    const auto chosen = platform::log::select_log_spec(value.c_str());
    check(chosen.ok());
    const auto from_value = platform::log::parse_log_spec(value);
    if (platform::is_valid_utf8(value) && from_value.ok()) {
        check(same(*chosen, *from_value));
    } else {
        check(same(*chosen, *platform::log::parse_log_spec(platform::log::kDefaultLogSpec)));
    }
    return 0;
}
