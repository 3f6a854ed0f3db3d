// Tests of the whiteboard pair with its `CustomEvent` and `Cursor` record: exact texts and what
// each path accepts.
#include <gtest/gtest.h>

#include <limits>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;

// Wraps an event under the fixed name "board", so that the cases differ only in the event.
WhiteboardPayload board(CustomEvent event) {
    return WhiteboardPayload{"board", std::move(event)};
}

// The Cursor cases sit at the edges of the number formats: negative zero keeps its sign, 1e-7 is
// written with an exponent, 4278190335 lies above 2147483647 and so needs an unsigned field, and
// -2147483648 is the lowest signed 32-bit value. A Cursor carries its "t" twice, once for the
// event and once inside the record.
TEST(NestedWhiteboard, EveryEventIsWrittenExactlyAndReadsBack) {
    const std::pair<WhiteboardPayload, const char*> cases[] = {
        {board(CustomEvent{Cursor{10.5f, 20.0f, 4278190335u, 1, "pen"}}),
         R"(["board",{"t":"Cursor","c":{"t":"Cursor","x":10.5,"y":20.0,"argb":4278190335,"btns":1,"text":"pen"}}])"},
        {board(CustomEvent{Cursor{-0.0f, 1e-7f, 0, -2147483648, ""}}),
         R"(["board",{"t":"Cursor","c":{"t":"Cursor","x":-0.0,"y":1e-7,"argb":0,"btns":-2147483648,"text":""}}])"},
        {board(CustomEvent{custom_event::Clear{}}), R"(["board",{"t":"Clear"}])"},
        {board(CustomEvent{custom_event::Exit{}}), R"(["board",{"t":"Exit"}])"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("Whiteboard", value, text);
    }
}

// JSON has no infinity, so the writer puts null, which the reader does not take for a number. Such
// a cursor can be written but does not come back.
TEST(NestedWhiteboard, CursorThatIsNotFiniteIsWrittenAsNullAndRefusedOnReading) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::string text = written(board(CustomEvent{Cursor{inf, 1.0f, 1, 2, "a"}}));
    EXPECT_EQ(
        text,
        R"(["board",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":1.0,"argb":1,"btns":2,"text":"a"}}])");
    expect_refused<WhiteboardPayload>("Whiteboard", text);
}

// The two flags tell, for each reading path, whether the text is accepted. They differ only where
// the event is given by its index, 0 for Cursor and 1 for Clear, which just the second path takes.
TEST(NestedWhiteboard, Reading) {
    using Case = PathCase<WhiteboardPayload>;
    // Puts an event into a valid pair; the last cases write out the whole text because there the
    // pair itself is broken.
    const auto b = [](std::string_view event) { return R"(["b",)" + std::string(event) + "]"; };
    const WhiteboardPayload clear{"b", CustomEvent{custom_event::Clear{}}};
    const WhiteboardPayload cursor{"b", CustomEvent{Cursor{1.0f, 2.5f, 4294967295u, -1, "a"}}};
    // The record may also come as an array, with its members by position; four or six elements are
    // refused.
    const std::string as_array = R"([1,2.5,4294967295,-1,"a"])";
    // The record skips every undeclared member, a "t" naming another event included.
    const std::string as_object =
        R"({"text":"a","btns":-1,"t":"Exit","argb":4294967295,"y":2.5,"x":1})";
    // Clear may leave out "c" in the object form, but the array form needs its null. For argb,
    // 4294967295 is the last value accepted, and both 4294967296 and -1 are refused. An integer
    // will do for x, but 2.0 will not do for btns. A declared member given twice is refused,
    // though undeclared ones are skipped.
    const Case cases[] = {
        {b(R"({"t":"Clear"})"), true, true, clear},
        {b(R"(["Clear",null])"), true, true, clear},
        {b(R"({"c":null,"t":"Clear"})"), true, true, clear},
        {b(R"([1,null])"), false, true, clear},
        {b(R"({"t":"Cursor","c":)" + as_array + "}"), true, true, cursor},
        {b(R"({"t":"Cursor","c":)" + as_object + "}"), true, true, cursor},
        {b(R"({"c":)" + as_object + R"(,"t":"Cursor"})"), true, true, cursor},
        {b("[0," + as_array + "]"), false, true, cursor},
        {b(R"({"t":"Cursor"})"), false, false, {}},
        {b(R"(["Clear"])"), false, false, {}},
        {b(R"(["Clear",null,1])"), false, false, {}},
        {b(R"({"t":"Clear","c":0})"), false, false, {}},
        {b(R"("Clear")"), false, false, {}},
        {b(R"([3,null])"), false, false, {}},
        {b(R"({"t":"Cursor","c":"pen"})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[1,2.5,255,1]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[1,2.5,255,1,"a",0]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[1,2.5,-1,1,"a"]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[1,2.5,4294967296,1,"a"]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[1,2.5,255,2.0,"a"]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":[null,2.5,255,1,"a"]})"), false, false, {}},
        {b(R"({"t":"Cursor","c":{"x":1,"x":1,"y":2,"argb":1,"btns":1,"text":""}})"),
         false,
         false,
         {}},
        {R"(["b"])", false, false, {}},
        {R"(["b",{"t":"Clear"},1])", false, false, {}},
        {R"([1,{"t":"Clear"}])", false, false, {}},
        {R"({"t":"Clear"})", false, false, {}},
    };
    expect_cases<WhiteboardPayload>("Whiteboard", cases);
}

TEST(NestedWhiteboard, EveryCursorMemberIsRequired) {
    const std::string c = written(board(CustomEvent{Cursor{1.0f, 2.0f, 3, 4, "a"}}));
    // The lambda leads to the object that loses a member each time: the second element of the
    // pair, then its "c".
    const auto texts = texts_without_each_member(c, [](json::Value& v) -> json::Value& {
        auto& event = std::get<json::Value::Array>(v.data())[1];
        return held_member(event, "c");
    });
    ASSERT_EQ(texts.size(), 6u);  // the written "t" and the five members
    // The texts follow the written order, so the first one lacks the inner "t", which the reader
    // does not need; each of the others lacks a real member.
    expect_accepted("Whiteboard", texts[0], board(CustomEvent{Cursor{1.0f, 2.0f, 3, 4, "a"}}));
    for (std::size_t i = 1; i < texts.size(); ++i) {
        expect_refused<WhiteboardPayload>("Whiteboard", texts[i]);
    }
}

}  // namespace
