// Skipping and holding whole values of the message text. Both recurse once per array or
// object level and refuse the level beyond the depth limit before descending, so no input can
// take the stack deeper than that limit.
#include "tree.hpp"

#include "scan.hpp"

namespace wmx_common::json::scan {

namespace {

// Walks one whole value of any kind, either only checking it (skip_value) or building a Value from
// it (hold_value). Both choose by the first character and hand containers to helpers, which call
// back for each child, so skipping and holding are mutually recursive with their helpers. The
// position `p` is shared by reference through the recursion. `depth` is passed by value and counts
// the levels already open, so siblings do not add up. A container at exactly max_depth is still
// accepted.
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
        // False promises another element, and the loops then demand one. This is how "[1,]" is
        // refused: "]" starts no value. In an object, "}" after a comma is refused because it is
        // no key.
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
    // A null `name`, as skip_object passes, still has the name checked in full.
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
    // The only place where a closing bracket is accepted without an element before it. On false
    // `p` stands at the first element, or at the end of the text.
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
        // `depth` is already this array's own level; skip_value adds one only when the element is
        // itself a container.
        if (auto status = skip_value(p, end, depth); !status) {
            return status;
        }
        auto closed = at_close(p, end, ']');
        // An error and the closing bracket both end the loop. The error is tested first because
        // `*closed` has a value only on success.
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
        // Names are checked but not compared, so a repeated name passes.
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

platform::Result<Value> hold_array(const char*& p, const char* end, int depth) {
    Value::Array items;
    if (opens_empty(p, end, ']')) {
        return Value(std::move(items));
    }
    for (;;) {
        auto item = hold_value(p, end, depth);
        if (!item) {
            return item.take_error();
        }
        // Elements are kept in text order; if a later one fails, the ones gathered so far are
        // dropped with `items`.
        items.push_back(std::move(*item));
        auto closed = at_close(p, end, ']');
        if (!closed) {
            return closed.take_error();
        }
        if (*closed) {
            return Value(std::move(items));
        }
    }
}

platform::Result<Value> hold_object(const char*& p, const char* end, int depth) {
    Value::Object members;
    if (opens_empty(p, end, '}')) {
        return Value(std::move(members));
    }
    for (;;) {
        // Must start empty for each member, because read_string appends to the string it is given.
        std::string name;
        if (auto status = read_member_name(p, end, &name); !status) {
            return status.take_error();
        }
        auto value = hold_value(p, end, depth);
        if (!value) {
            return value.take_error();
        }
        // Repeated names are kept side by side: {"a":1,"a":2} holds two members, in text order,
        // and it is left to the reader of the tree to deal with them.
        members.push_back(Value::Member{std::move(name), std::move(*value)});
        auto closed = at_close(p, end, '}');
        if (!closed) {
            return closed.take_error();
        }
        if (*closed) {
            return Value(std::move(members));
        }
    }
}

platform::Result<Value> hold_number(const char*& p, const char* end) {
    auto number = read_number(p, end);
    if (!number) {
        return number.take_error();
    }
    // Keeps the kind that read_number found: 5 is held as unsigned, -5 as negative and 5.0 as
    // floating. HeldSource::read_array_form_tag depends on this, since it takes only the unsigned
    // form as an index.
    switch (number->kind) {
        case Number::Kind::unsigned_int:
            return Value(Value::Data(number->u));
        case Number::Kind::negative_int:
            return Value(Value::Data(number->i));
        case Number::Kind::floating:
            break;
    }
    return Value(Value::Data(number->f));
}

// The caller builds `value` beforehand; it is returned only if the whole word matches, so "nul"
// gives an error.
platform::Result<Value> hold_literal(const char*& p, const char* end, std::string_view word,
                                     Value value) {
    if (auto status = read_literal(p, end, word); !status) {
        return status.take_error();
    }
    return value;
}

}  // namespace

platform::Status skip_value(const char*& p, const char* end, int depth) {
    skip_whitespace(p, end);
    if (p == end) {
        return refusal("EOF while parsing a value");
    }
    switch (*p) {
        case '{':
            // Checked before the brace is consumed and before any recursion. With `depth` equal to
            // max_depth another container is refused, while strings, numbers and literals still
            // pass.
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
            // A skipped string obeys the same strict rules as one that is read, so a lone
            // surrogate is refused even in a value that nobody uses.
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
        // The number is read only for its grammar and the result is dropped.
        auto number = read_number(p, end);
        return number ? platform::Status{} : number.take_error();
    }
    return refusal("expected value");
}

// Takes the same branches as skip_value with the same depth checks; a change to what one accepts
// belongs in the other too, or a text could be skipped but not held.
platform::Result<Value> hold_value(const char*& p, const char* end, int depth) {
    skip_whitespace(p, end);
    if (p == end) {
        return refusal("EOF while parsing a value");
    }
    switch (*p) {
        case '{':
            if (auto status = enter(depth + 1); !status) {
                return status.take_error();
            }
            return hold_object(p, end, depth + 1);
        case '[':
            if (auto status = enter(depth + 1); !status) {
                return status.take_error();
            }
            return hold_array(p, end, depth + 1);
        case '"': {
            std::string text;
            // Escapes are decoded here, so the tree holds finished strings and
            // HeldSource::read_name can return a view without a scratch buffer.
            if (auto status = read_string(p, end, &text, StringMode::strict); !status) {
                return status.take_error();
            }
            return Value(Value::Data(std::move(text)));
        }
        case 't':
            return hold_literal(p, end, "true", Value(Value::Data(true)));
        case 'f':
            return hold_literal(p, end, "false", Value(Value::Data(false)));
        case 'n':
            return hold_literal(p, end, "null", Value());
        default:
            break;
    }
    if (*p == '-' || (*p >= '0' && *p <= '9')) {
        return hold_number(p, end);
    }
    // Also catches a stray "]", "}" or "," where a value should start.
    return refusal("expected value");
}

}  // namespace wmx_common::json::scan
