// Skipping and holding whole values of the message text. Both recurse once per array or
// object level and refuse the level beyond the depth limit before descending, so no input can
// take the stack deeper than that limit.
#include "tree.hpp"

#include "scan.hpp"

namespace wmx_common::json::scan {

namespace {

// Room made for the elements or members of a non-empty container at once: messages hold
// small ones, which this spares the first few reallocations.
constexpr std::size_t first_capacity = 8;

platform::Status enter(int depth) {
    if (depth > max_depth) {
        return refusal("recursion limit exceeded");
    }
    return {};
}

// After an element or member: true at the closing `close`, false after a ",".
platform::Result<bool> at_close(const char*& p, const char* end, char close) {
    skip_whitespace(p, end);
    if (p != end && *p == ',') {
        ++p;
        return false;
    }
    if (p != end && *p == close) {
        ++p;
        return true;
    }
    return refusal(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
}

// `p` stands after "{" or after a ","; reads `"name":` and leaves `p` at the value.
platform::Status read_member_name(const char*& p, const char* end, std::string* name) {
    skip_whitespace(p, end);
    if (p == end || *p != '"') {
        return refusal("key must be a string");
    }
    if (auto status = read_string(p, end, name, StringMode::strict); !status) {
        return status;
    }
    skip_whitespace(p, end);
    if (p == end || *p != ':') {
        return refusal("expected `:`");
    }
    ++p;
    return {};
}

// `p` stands at the opening bracket or brace; true (and `p` past it) when the container is
// empty.
bool opens_empty(const char*& p, const char* end, char close) {
    ++p;
    skip_whitespace(p, end);
    if (p != end && *p == close) {
        ++p;
        return true;
    }
    return false;
}

platform::Status skip_array(const char*& p, const char* end, int depth) {
    if (opens_empty(p, end, ']')) {
        return {};
    }
    for (;;) {
        if (auto status = skip_value(p, end, depth); !status) {
            return status;
        }
        auto closed = at_close(p, end, ']');
        if (!closed || *closed) {
            return closed ? platform::Status{} : closed.take_error();
        }
    }
}

platform::Status skip_object(const char*& p, const char* end, int depth) {
    if (opens_empty(p, end, '}')) {
        return {};
    }
    for (;;) {
        if (auto status = read_member_name(p, end, nullptr); !status) {
            return status;
        }
        if (auto status = skip_value(p, end, depth); !status) {
            return status;
        }
        auto closed = at_close(p, end, '}');
        if (!closed || *closed) {
            return closed ? platform::Status{} : closed.take_error();
        }
    }
}

platform::Status hold_into(const char*& p, const char* end, int depth, Value& out);

// The containers are built in place, each element constructed where it will stay, so that
// holding moves no value around.
platform::Status hold_array(const char*& p, const char* end, int depth, Value& out) {
    auto& items = out.data().emplace<Value::Array>();
    if (opens_empty(p, end, ']')) {
        return {};
    }
    items.reserve(first_capacity);
    for (;;) {
        if (auto status = hold_into(p, end, depth, items.emplace_back()); !status) {
            return status;
        }
        auto closed = at_close(p, end, ']');
        if (!closed || *closed) {
            return closed ? platform::Status{} : closed.take_error();
        }
    }
}

platform::Status hold_object(const char*& p, const char* end, int depth, Value& out) {
    auto& members = out.data().emplace<Value::Object>();
    if (opens_empty(p, end, '}')) {
        return {};
    }
    members.reserve(first_capacity);
    for (;;) {
        Value::Member& member = members.emplace_back();
        if (auto status = read_member_name(p, end, &member.name); !status) {
            return status;
        }
        if (auto status = hold_into(p, end, depth, member.value); !status) {
            return status;
        }
        auto closed = at_close(p, end, '}');
        if (!closed || *closed) {
            return closed ? platform::Status{} : closed.take_error();
        }
    }
}

platform::Status hold_number(const char*& p, const char* end, Value& out) {
    auto number = read_number(p, end);
    if (!number) {
        return number.take_error();
    }
    switch (number->kind) {
        case Number::Kind::unsigned_int:
            out.data().emplace<std::uint64_t>(number->u);
            break;
        case Number::Kind::negative_int:
            out.data().emplace<std::int64_t>(number->i);
            break;
        case Number::Kind::floating:
            out.data().emplace<double>(number->f);
            break;
    }
    return {};
}

platform::Status hold_container(const char*& p, const char* end, int depth, Value& out) {
    if (auto status = enter(depth + 1); !status) {
        return status;
    }
    return *p == '{' ? hold_object(p, end, depth + 1, out) : hold_array(p, end, depth + 1, out);
}

platform::Status hold_into(const char*& p, const char* end, int depth, Value& out) {
    skip_whitespace(p, end);
    if (p == end) {
        return refusal("EOF while parsing a value");
    }
    switch (*p) {
        case '{':
        case '[':
            return hold_container(p, end, depth, out);
        case '"':
            return read_string(p, end, &out.data().emplace<std::string>(), StringMode::strict);
        case 't':
            out.data().emplace<bool>(true);
            return read_literal(p, end, "true");
        case 'f':
            out.data().emplace<bool>(false);
            return read_literal(p, end, "false");
        case 'n':
            return read_literal(p, end, "null");
        default:
            break;
    }
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
        return hold_number(p, end, out);
    }
    return refusal("expected value");
}

}  // namespace

platform::Status skip_value(const char*& p, const char* end, int depth) {
    skip_whitespace(p, end);
    if (p == end) {
        return refusal("EOF while parsing a value");
    }
    switch (*p) {
        case '{':
            if (auto status = enter(depth + 1); !status) {
                return status;
            }
            return skip_object(p, end, depth + 1);
        case '[':
            if (auto status = enter(depth + 1); !status) {
                return status;
            }
            return skip_array(p, end, depth + 1);
        case '"':
            return read_string(p, end, nullptr, StringMode::strict);
        case 't':
            return read_literal(p, end, "true");
        case 'f':
            return read_literal(p, end, "false");
        case 'n':
            return read_literal(p, end, "null");
        default:
            break;
    }
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
        auto number = read_number(p, end);
        return number ? platform::Status{} : number.take_error();
    }
    return refusal("expected value");
}

platform::Result<Value> hold_value(const char*& p, const char* end, int depth) {
    Value value;
    if (auto status = hold_into(p, end, depth, value); !status) {
        return status.take_error();
    }
    return value;
}

}  // namespace wmx_common::json::scan
