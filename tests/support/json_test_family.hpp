// A small message family for the tests of the JSON layer, built only from the layer's public
// readers and writers: variants without payload, with optional and required payloads, tuples,
// a struct variant, a record, a string map, byte lists and shared byte buffers, a nested
// tagged family (`Job`), a nested family of variants without payload (`State`) and a
// name-keyed family (`Key`). Variant positions are the order of the `Msg` alternatives.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "wmx_common/json/source.hpp"
#include "wmx_common/json/tagged.hpp"
#include "wmx_common/json/writer.hpp"

namespace json_test {

namespace json = wmx_common::json;
using platform::Result;
using platform::Status;
using Bytes = std::vector<std::uint8_t>;

// Wraps the value of a successful read in the type T.
template <class T, class Out, class R>
Result<Out> wrap(R&& read) {
    // This tests the result, not what it holds: an empty optional in a successful read still
    // counts as a success and is wrapped.
    if (!read) {
        return read.take_error();
    }
    // The value initialises the first member of T, so T has to be an aggregate whose payload is
    // that member, and Out a variant that holds T. A read of 7 as NatType in Msg gives
    // Msg{NatType{7}}.
    return Out{T{std::move(*read)}};
}

// --- State: three variants without payload -------------------------------------------------

enum class State { off_succeeded, off_by_peer, off_unknown };

struct StateFamily {
    using Value = State;
    // The order must follow the enumerators of State. `read_payload` casts a position to a State
    // and `write_payload` indexes this table with the enumerator, so position 1 has to be
    // off_by_peer in both directions.
    static constexpr json::Variant variants[] = {{"OffSucceeded", json::Payload::none},
                                                 {"OffByPeer", json::Payload::none},
                                                 {"OffUnknown", json::Payload::none}};

    template <json::ValueSource S>
    static Result<State> read_payload(std::size_t index, S&) {
        // There is no range check, so the index must be a position in `variants`. The source stays
        // untouched because none of the three has a payload.
        return static_cast<State>(index);
    }
};

// --- Key: name-keyed, two variants without payload and one with a u16 ----------------------

struct Key {
    std::size_t index = 0;  // Alt, Shift, Raw
    // Meaningful for index 2 alone; keep it 0 otherwise. The comparison covers both fields, but
    // `write_key` drops `raw` for the other two, so Key{0, 5} would be read back as Key{0, 0} and
    // compare unequal.
    std::uint16_t raw = 0;
    bool operator==(const Key&) const = default;
};

struct KeyFamily {
    using Value = Key;
    // `Key::index` is a position in this table, and both `read_payload` and `write_key` test for 2
    // to find Raw. Moving an entry means changing both tests.
    static constexpr json::Variant variants[] = {
        {"Alt", json::Payload::none}, {"Shift", json::Payload::none}, {"Raw"}};

    template <json::ValueSource S>
    static Result<Key> read_payload(std::size_t index, S& source) {
        // Alt and Shift are complete with their name, so nothing is read from the source.
        if (index != 2) {
            return Key{index, 0};
        }
        auto raw = json::read_integer<std::uint16_t>(source);
        if (!raw) {
            return raw.take_error();
        }
        return Key{2, *raw};
    }
};

// --- Cursor: a record ----------------------------------------------------------------------

struct Cursor {
    float x = 0;
    float y = 0;
    std::string text;
    // Floats are compared by value, so a cursor holding a NaN is not equal even to its own copy,
    // while 0 and -0 are equal.
    bool operator==(const Cursor&) const = default;
};

// `read_cursor` chooses the field by the position in this list, so names and branches must stay in
// step.
inline constexpr std::string_view cursor_members[] = {"x", "y", "text"};

// Fills a local record through the callback and gives it out after the whole read has succeeded;
// on an error the partly filled record is dropped.
template <json::ValueSource S>
Result<Cursor> read_cursor(S& source) {
    Cursor cursor;
    auto status =
        json::read_members(source, json::Members::record, cursor_members, [&](std::size_t i, S& s) {
            // The last branch takes every position from 2 on. A fourth name added without its own
            // branch would be read into `text` and overwrite it.
            return i == 0   ? json::read_into(s, cursor.x)
                   : i == 1 ? json::read_into(s, cursor.y)
                            : json::read_into(s, cursor.text);
        });
    if (!status) {
        return status.take_error();
    }
    return cursor;
}

// --- Job: a nested tagged family -----------------------------------------------------------

struct Cancel {
    std::int32_t id = 0;
    bool operator==(const Cancel&) const = default;
};
struct Block {
    std::int32_t id = 0;
    Bytes data;  // a shared byte buffer
    bool operator==(const Block&) const = default;
};
struct Confirm {
    Bytes bytes;
    bool operator==(const Confirm&) const = default;
};
struct NewWrite {
    std::int32_t id = 0;
    // Order and duplicates are kept, since this is a list of pairs and not a map. Each pair
    // travels as an array of two elements, the text and then the number.
    std::vector<std::pair<std::string, std::uint64_t>> files;
    bool operator==(const NewWrite&) const = default;
};
struct Offset {
    std::uint32_t offset_blk = 0;
    bool operator==(const Offset&) const = default;
};
struct Ping {
    // With no fields, two Pings are equal, so comparing two jobs that both hold one comes down to
    // the variant's alternative.
    bool operator==(const Ping&) const = default;
};
struct Count {
    // No count and a count of 0 are different values and compare unequal.
    std::optional<std::uint64_t> count;
    bool operator==(const Count&) const = default;
};

using Job = std::variant<Cancel, Block, Confirm, NewWrite, Offset, Ping, Count>;

// Reads one entry of `NewWrite::files`. The position decides the target type as well: element 0
// goes into the string, element 1 into the 64-bit number.
template <json::ValueSource S>
Result<std::pair<std::string, std::uint64_t>> read_file_entry(S& source) {
    std::pair<std::string, std::uint64_t> entry;
    auto status = json::read_tuple(source, 2, [&](std::size_t i, S& s) {
        return i == 0 ? json::read_into(s, entry.first) : json::read_into(s, entry.second);
    });
    if (!status) {
        return status.take_error();
    }
    return entry;
}

// Reads the job variants whose payload is an object with named members: positions 0, 1, 3 and 4 of
// `JobFamily::variants`. `JobFamily::read_payload` deals with 2, 5 and 6 itself before it comes
// here.
template <json::ValueSource S>
Result<Job> read_job_struct(std::size_t index, S& source) {
    static constexpr std::string_view cancel[] = {"id"};
    static constexpr std::string_view block[] = {"id", "data"};
    static constexpr std::string_view new_write[] = {"id", "files"};
    static constexpr std::string_view offset[] = {"offset_blk"};
    // Starts out as a Cancel, the first alternative, until the chosen case emplaces its own.
    Job job;
    Status status;
    const auto form = json::Members::struct_variant;
    switch (index) {
        case 0:
            // Emplacing inside the callback suits a struct with a single member. With two, the
            // second call would build a new value and lose the first member, which is why Block
            // and NewWrite are emplaced before their members are read.
            status = json::read_members(source, form, cancel, [&](std::size_t, S& s) {
                return json::read_into(s, job.emplace<Cancel>().id);
            });
            break;
        case 1: {
            // The reference stays valid while the members are read because nothing emplaces
            // another alternative into `job` meanwhile.
            Block& b = job.emplace<Block>();
            status = json::read_members(source, form, block, [&](std::size_t i, S& s) -> Status {
                if (i == 0) {
                    return json::read_into(s, b.id);
                }
                // Block data is read through `read_shared_bytes` and Confirm through
                // `read_byte_list`, though both end up as Bytes and `write_job` writes both with
                // `write_byte_list`. Together they exercise both ways of reading bytes.
                auto data = s.read_shared_bytes();
                // The comma expression stores the bytes and then yields a successful Status, which
                // gives both branches of the conditional the same type.
                return data ? (b.data = std::move(*data), Status{}) : Status{data.take_error()};
            });
            break;
        }
        case 3: {
            NewWrite& w = job.emplace<NewWrite>();
            status =
                json::read_members(source, form, new_write, [&](std::size_t i, S& s) -> Status {
                    if (i == 0) {
                        return json::read_into(s, w.id);
                    }
                    // The lambda is needed because `read_file_entry` is a template, whose bare
                    // name cannot be passed as a callable. A failing entry's error comes back
                    // through `files`.
                    auto files = json::read_list(s, [](S& e) { return read_file_entry(e); });
                    return files ? (w.files = std::move(*files), Status{})
                                 : Status{files.take_error()};
                });
            break;
        }
        // Reached for Offset at position 4. Any position without a case would be read as an Offset
        // too, so a new struct variant needs a case of its own.
        default:
            status = json::read_members(source, form, offset, [&](std::size_t, S& s) {
                return json::read_into(s, job.emplace<Offset>().offset_blk);
            });
    }
    // Shared exit of all cases: a job whose members were read in part is discarded together with
    // its error path.
    if (!status) {
        return status.take_error();
    }
    return job;
}

struct JobFamily {
    using Value = Job;
    // Positions must match the alternatives of Job, since `write_job` looks the name up by
    // `job.index()`, and the case numbers in `read_payload` and `read_job_struct`. Count, for
    // example, is 6 in the table, in the variant and in the switch.
    static constexpr json::Variant variants[] = {{"Cancel"},
                                                 {"Block"},
                                                 {"Confirm"},
                                                 {"NewWrite"},
                                                 {"Offset"},
                                                 {"Ping", json::Payload::none},
                                                 {"Count", json::Payload::optional}};

    template <json::ValueSource S>
    static Result<Job> read_payload(std::size_t index, S& source) {
        switch (index) {
            case 2:
                return wrap<Confirm, Job>(json::read_byte_list(source));
            case 5:
                // Ping has no payload, so the source is not read.
                return Job{Ping{}};
            case 6:
                // The inner result is an optional number, which becomes `Count::count` as it is;
                // an absent count therefore gives a valid Count and not an error.
                return wrap<Count, Job>(json::read_optional(
                    source, [](S& s) { return json::read_integer<std::uint64_t>(s); }));
            default:
                return read_job_struct(index, source);
        }
    }
};

// --- Msg: the top-level family -------------------------------------------------------------

struct Close {
    bool operator==(const Close&) const = default;
};
struct UserSid {
    // An absent sid and an empty string are distinct values, and the comparison keeps them apart.
    std::optional<std::string> sid;
    bool operator==(const UserSid&) const = default;
};
struct NatType {
    std::int32_t value = 0;
    bool operator==(const NatType&) const = default;
};
// Appears in the text as "Test": names there come from `MsgFamily::variants`, not from the C++
// types, so renaming a struct leaves the format alone.
struct TestUnit {
    bool operator==(const TestUnit&) const = default;
};
struct Pair {
    std::string first;
    std::string second;
    bool operator==(const Pair&) const = default;
};
struct JobMsg {
    Job job;
    bool operator==(const JobMsg&) const = default;
};
struct Login {
    std::int32_t id = 0;
    std::string name;
    float ratio = 0;
    std::uint64_t size = 0;
    bool enabled = false;
    bool operator==(const Login&) const = default;
};
struct Options {
    // An absent map and an empty one compare unequal. std::map keeps its keys sorted and unique,
    // so the order in which entries were inserted has no effect on equality.
    std::optional<std::map<std::string, std::string>> map;
    bool operator==(const Options&) const = default;
};
struct StateMsg {
    std::int32_t id = 0;
    State state = State::off_succeeded;
    std::string text;
    bool operator==(const StateMsg&) const = default;
};
struct KeyMsg {
    Key key;
    bool operator==(const KeyMsg&) const = default;
};
struct CursorMsg {
    Cursor cursor;
    bool operator==(const CursorMsg&) const = default;
};
struct Devices {
    std::vector<Bytes> items;  // shared byte buffers
    bool operator==(const Devices&) const = default;
};
struct Raw {
    Bytes bytes;
    bool operator==(const Raw&) const = default;
};

using Msg = std::variant<Close, UserSid, NatType, TestUnit, Pair, JobMsg, Login, Options, StateMsg,
                         KeyMsg, CursorMsg, Devices, Raw>;

// The switch in `read_login` uses positions in this list: 2 is "ratio" and goes into the float.
// `write_payload` spells the same names out again, so a renamed member has to change in both
// places.
inline constexpr std::string_view login_members[] = {"id", "name", "ratio", "size", "enabled"};

template <json::ValueSource S>
Result<Msg> read_login(S& source) {
    Login l;
    auto status = json::read_members(source, json::Members::struct_variant, login_members,
                                     [&](std::size_t i, S& s) {
                                         switch (i) {
                                             case 0:
                                                 return json::read_into(s, l.id);
                                             case 1:
                                                 return json::read_into(s, l.name);
                                             case 2:
                                                 return json::read_into(s, l.ratio);
                                             case 3:
                                                 return json::read_into(s, l.size);
                                             // Takes position 4 and anything above, so a sixth
                                             // member needs `enabled` to get a case of its own
                                             // first.
                                             default:
                                                 return json::read_into(s, l.enabled);
                                         }
                                     });
    if (!status) {
        return status.take_error();
    }
    return Msg{std::move(l)};
}

// The payload is a tuple of three: a number, a nested tagged State and a text. Errors from the
// nested read pass through the tuple's status to the caller.
template <json::ValueSource S>
Result<Msg> read_state_msg(S& source) {
    StateMsg m;
    auto status = json::read_tuple(source, 3, [&](std::size_t i, S& s) -> Status {
        if (i == 0) {
            return json::read_into(s, m.id);
        }
        if (i == 2) {
            return json::read_into(s, m.text);
        }
        // Position 1 is what remains after the two tests above. The state is a tagged value of its
        // own, read through `StateFamily` from the same source.
        auto state = json::read_tagged<StateFamily>(s);
        return state ? (m.state = *state, Status{}) : Status{state.take_error()};
    });
    if (!status) {
        return status.take_error();
    }
    return Msg{std::move(m)};
}

template <json::ValueSource S>
Result<Msg> read_pair(S& source) {
    Pair p;
    auto status = json::read_tuple(source, 2, [&](std::size_t i, S& s) {
        // Both elements are strings, so the position can choose the target directly;
        // `read_file_entry` has to branch over whole calls because its two targets differ in type.
        return json::read_into(s, i == 0 ? p.first : p.second);
    });
    if (!status) {
        return status.take_error();
    }
    return Msg{std::move(p)};
}

template <json::ValueSource S>
Result<Msg> read_options(S& source) {
    return wrap<Options, Msg>(json::read_optional(source, [](S& s) {
        std::map<std::string, std::string> map;
        auto status = json::read_string_map(s, map);
        // Both branches name the full result type, because a map and an error have no common type
        // that the conditional could settle on.
        return status ? Result<std::map<std::string, std::string>>(std::move(map))
                      : Result<std::map<std::string, std::string>>(status.take_error());
    }));
}

struct MsgFamily {
    using Value = Msg;
    // Entry i, alternative i of Msg and case i of `read_payload` must describe the same variant: 5
    // is "Job" here, JobMsg in Msg and the `JobFamily` read below. An entry inserted in one place
    // alone shifts every later one, and payloads would then be read or written under the wrong
    // name.
    static constexpr json::Variant variants[] = {
        {"Close", json::Payload::none},
        {"UserSid", json::Payload::optional},
        {"NatType"},
        {"Test", json::Payload::none},
        {"Pair"},
        {"Job"},
        {"Login"},
        {"Options", json::Payload::optional},
        {"State"},
        {"Key"},
        {"Cursor"},
        {"Devices"},
        {"Raw"},
    };

    template <json::ValueSource S>
    static Result<Msg> read_payload(std::size_t index, S& source) {
        switch (index) {
            case 0:
                // Close and Test finish without touching the source, in line with their
                // `Payload::none` entries.
                return Msg{Close{}};
            case 1:
                return wrap<UserSid, Msg>(
                    json::read_optional(source, [](S& s) { return s.read_text(); }));
            case 2:
                return wrap<NatType, Msg>(json::read_integer<std::int32_t>(source));
            case 3:
                return Msg{TestUnit{}};
            case 4:
                return read_pair(source);
            case 5:
                // The payload is itself a complete tagged value, so the job's own name and payload
                // are resolved by `JobFamily` and the result is put into JobMsg.
                return wrap<JobMsg, Msg>(json::read_tagged<JobFamily>(source));
            case 6:
                return read_login(source);
            case 7:
                return read_options(source);
            case 8:
                return read_state_msg(source);
            case 9:
                // Key uses the name-keyed form where Job and State use the tagged one; it has to
                // pair with `write_name_keyed` in `write_key`.
                return wrap<KeyMsg, Msg>(json::read_name_keyed<KeyFamily>(source));
            case 10:
                return wrap<CursorMsg, Msg>(read_cursor(source));
            case 11:
                // A list in which each element is a shared byte buffer, unlike Raw below, whose
                // payload is one plain byte list.
                return wrap<Devices, Msg>(
                    json::read_list(source, [](S& s) { return s.read_shared_bytes(); }));
            // Stands for Raw at position 12. A variant added after it would land here until it
            // gets a case.
            default:
                return wrap<Raw, Msg>(json::read_byte_list(source));
        }
    }
};

// The entry point for tests: reads one message from the text, with `write_msg` as its counterpart.
inline Result<Msg> read_msg(std::string_view text) {
    return json::read_message<MsgFamily>(text);
}

// --- Writing -------------------------------------------------------------------------------

template <class... F>
struct overloaded : F... {
    using F::operator()...;
};
// Deduces the lambda types from the braces, since a lambda's type cannot be written out as a
// template argument.
template <class... F>
overloaded(F...) -> overloaded<F...>;

// Writes the two-element array that `read_pair` reads, `a` first. The array is closed by `end()`,
// which must come after the last element.
inline void write_text_pair(std::string& out, std::string_view a, std::string_view b) {
    json::ArrayWriter array(out);
    json::write_json_string(array.element(), a);
    json::write_json_string(array.element(), b);
    array.end();
}

inline void write_job(std::string& out, const Job& job) {
    // The name is looked up once by the alternative's position, so the lambdas below supply just
    // the payload, and a wrong order in the table would show up here as a wrong name.
    const std::string_view name = JobFamily::variants[job.index()].name;
    std::visit(overloaded{
                   [&](const Cancel& c) {
                       json::write_tagged(out, name, [&](std::string& o) {
                           // The result of `member()` is where that member's value goes, so each
                           // call is paired with exactly one write, and `end()` follows the last
                           // pair.
                           json::ObjectWriter obj(o);
                           json::write_integer(obj.member("id"), c.id);
                           obj.end();
                       });
                   },
                   [&](const Block& b) {
                       json::write_tagged(out, name, [&](std::string& o) {
                           json::ObjectWriter obj(o);
                           json::write_integer(obj.member("id"), b.id);
                           json::write_byte_list(obj.member("data"), b.data);
                           obj.end();
                       });
                   },
                   [&](const Confirm& c) {
                       json::write_tagged(
                           out, name, [&](std::string& o) { json::write_byte_list(o, c.bytes); });
                   },
                   [&](const NewWrite& w) {
                       json::write_tagged(out, name, [&](std::string& o) {
                           json::ObjectWriter obj(o);
                           json::write_integer(obj.member("id"), w.id);
                           // Three writers are nested over the same output here, so they have to
                           // be closed from the inside out: `entry` in each round, then `files`,
                           // then `obj`. An entry {"a", 5} becomes an inner array of "a" and 5;
                           // with no files, the loop is skipped and an empty array is closed.
                           json::ArrayWriter files(obj.member("files"));
                           for (const auto& [file, size] : w.files) {
                               json::ArrayWriter entry(files.element());
                               json::write_json_string(entry.element(), file);
                               json::write_integer(entry.element(), size);
                               entry.end();
                           }
                           files.end();
                           obj.end();
                       });
                   },
                   [&](const Offset& f) {
                       json::write_tagged(out, name, [&](std::string& o) {
                           json::ObjectWriter obj(o);
                           json::write_integer(obj.member("offset_blk"), f.offset_blk);
                           obj.end();
                       });
                   },
                   [&](const Ping&) { json::write_tagged(out, name); },
                   [&](const Count& c) {
                       json::write_tagged(out, name, [&](std::string& o) {
                           // The optional itself is passed on, and the lambda receives the number
                           // inside it, so it deals with a present count alone.
                           json::write_optional(o, c.count, [](std::string& w, std::uint64_t n) {
                               json::write_integer(w, n);
                           });
                       });
                   },
               },
               job);
}

inline void write_key(std::string& out, const Key& key) {
    // Unchecked lookup: `key.index` must be 0, 1 or 2.
    const std::string_view name = KeyFamily::variants[key.index].name;
    // Alt and Shift consist of the name alone; whatever `raw` holds is left out.
    if (key.index != 2) {
        json::write_name_keyed(out, name);
        return;
    }
    json::write_name_keyed(out, name, [&](std::string& o) { json::write_integer(o, key.raw); });
}

// Spells out the names of `cursor_members` in the same order; a change to one has to be made in
// the other, or the record no longer reads back.
inline void write_cursor(std::string& out, const Cursor& c) {
    json::ObjectWriter obj(out);
    json::write_f32(obj.member("x"), c.x);
    json::write_f32(obj.member("y"), c.y);
    json::write_json_string(obj.member("text"), c.text);
    obj.end();
}

// The payload of a variant that has one.
inline void write_payload(std::string& out, const Msg& msg) {
    // The generic lambda at the end makes the visitor complete for Close and TestUnit, which
    // `write_msg` does not send here. It also accepts any new alternative without a lambda of its
    // own, which would then compile and write no payload.
    std::visit(overloaded{
                   [&](const UserSid& m) {
                       json::write_optional(out, m.sid, [](std::string& o, const std::string& s) {
                           json::write_json_string(o, s);
                       });
                   },
                   [&](const NatType& m) { json::write_integer(out, m.value); },
                   [&](const Pair& m) { write_text_pair(out, m.first, m.second); },
                   [&](const JobMsg& m) { write_job(out, m.job); },
                   [&](const Login& m) {
                       json::ObjectWriter obj(out);
                       json::write_integer(obj.member("id"), m.id);
                       json::write_json_string(obj.member("name"), m.name);
                       json::write_f32(obj.member("ratio"), m.ratio);
                       json::write_integer(obj.member("size"), m.size);
                       json::write_bool(obj.member("enabled"), m.enabled);
                       obj.end();
                   },
                   [&](const Options& m) {
                       // The map parameter is generic, so the lambda need not repeat the long map
                       // type; it is called with the map inside the optional.
                       json::write_optional(out, m.map, [](std::string& o, const auto& map) {
                           json::write_string_map(o, map);
                       });
                   },
                   [&](const StateMsg& m) {
                       json::ArrayWriter array(out);
                       json::write_integer(array.element(), m.id);
                       // No payload callback is passed, as a State is just its name; the
                       // enumerator's number serves as the position in the table. This is the
                       // element that `read_state_msg` reads at position 1.
                       json::write_tagged(array.element(),
                                          StateFamily::variants[static_cast<int>(m.state)].name);
                       json::write_json_string(array.element(), m.text);
                       array.end();
                   },
                   [&](const KeyMsg& m) { write_key(out, m.key); },
                   [&](const CursorMsg& m) { write_cursor(out, m.cursor); },
                   [&](const Devices& m) {
                       json::ArrayWriter array(out);
                       for (const Bytes& item : m.items) {
                           // One byte list per buffer, each inside the outer array: two buffers
                           // give an array of two lists, and no buffers give an empty array.
                           json::write_byte_list(array.element(), item);
                       }
                       array.end();
                   },
                   [&](const Raw& m) { json::write_byte_list(out, m.bytes); },
                   [&](const auto&) {},
               },
               msg);
}

inline void write_msg(std::string& out, const Msg& msg) {
    const json::Variant& variant = MsgFamily::variants[msg.index()];
    // The table decides, not the value: a UserSid without a sid is marked optional, not none, so
    // it still goes through `write_payload`, which writes the absent value.
    if (variant.payload == json::Payload::none) {
        json::write_tagged(out, variant.name);
        return;
    }
    json::write_tagged(out, variant.name, [&](std::string& o) { write_payload(o, msg); });
}

inline std::string write_msg(const Msg& msg) {
    std::string out;
    // Two arguments select the overload above, so this is no recursion; it starts from an empty
    // string and the result holds this message alone.
    write_msg(out, msg);
    return out;
}

}  // namespace json_test
