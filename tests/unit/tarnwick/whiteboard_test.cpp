// Tests of the portable-service payload, the privacy-mode state triple and the whiteboard pair
// with its `CustomEvent` and `Cursor` record: exact texts and what each path accepts.
#include <gtest/gtest.h>

#include <limits>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;
namespace ps = data_portable_service;

TEST(NestedPortableService, EveryVariantIsWrittenExactlyAndReadsBack) {
    const std::pair<DataPortableService, const char*> cases[] = {
        {DataPortableService{ps::Ping{}}, R"({"t":"Ping"})"},
        {DataPortableService{ps::Pong{}}, R"({"t":"Pong"})"},
        {DataPortableService{ps::ConnCount{}}, R"({"t":"ConnCount","c":null})"},
        {DataPortableService{ps::ConnCount{7}}, R"({"t":"ConnCount","c":7})"},
        {DataPortableService{ps::ConnCount{18446744073709551615u}},
         R"({"t":"ConnCount","c":18446744073709551615})"},
        {DataPortableService{ps::Mouse{{1, 2}, -4, "m", 7, true, false}},
         R"({"t":"Mouse","c":[[1,2],-4,"m",7,true,false]})"},
        {DataPortableService{ps::Pointer{{}, 5}}, R"({"t":"Pointer","c":[[],5]})"},
        {DataPortableService{ps::Key{{0, 255}}}, R"({"t":"Key","c":[0,255]})"},
        {DataPortableService{ps::RequestStart{}}, R"({"t":"RequestStart"})"},
        {DataPortableService{ps::WillClose{}}, R"({"t":"WillClose"})"},
        {DataPortableService{ps::CmShowElevation{true}}, R"({"t":"CmShowElevation","c":true})"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("DataPortableService", value, text);
    }
    EXPECT_EQ(write_document(
                  NestedPayload{DataPortableService{ps::Mouse{{1, 2}, -4, "m", 7, true, false}}}),
              R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-4,"m",7,true,false]}})");
}

TEST(NestedPortableService, Reading) {
    using Case = PathCase<DataPortableService>;
    const DataPortableService ping{ps::Ping{}};
    const DataPortableService no_count{ps::ConnCount{}};
    const Case cases[] = {
        {R"({"t":"Ping","c":null})", true, true, ping},
        {R"({"t":{"Ping":null}})", true, true, ping},
        {R"(["Ping",null])", true, true, ping},
        {R"({"t":{"Ping":{}}})", false, true, ping},
        {R"([0,null])", false, true, ping},
        {R"({"t":"ConnCount"})", true, true, no_count},
        {R"({"c":null,"t":"ConnCount"})", true, true, no_count},
        {R"(["ConnCount",null])", true, true, no_count},
        {R"({"c":3,"t":"ConnCount"})", true, true, DataPortableService{ps::ConnCount{3}}},
        {R"({"c":[[1,2],5],"t":"Pointer"})", true, true,
         DataPortableService{ps::Pointer{{1, 2}, 5}}},
        {R"({"t":"ConnCount","c":-1})", false, false, {}},
        {R"({"t":"ConnCount","c":1.0})", false, false, {}},
        {R"({"t":"Mouse"})", false, false, {}},
        {R"({"t":"Ping","c":{}})", false, false, {}},
        {R"({"t":"Ping","c":false})", false, false, {}},
        {R"(["Ping"])", false, false, {}},
        {R"([{"Ping":null},null])", false, false, {}},
        {R"({"T":"Ping","c":null})", false, false, {}},
        {R"({"t":"Mouse","c":[[1,2],-4,"m",7,true]})", false, false, {}},
        {R"({"t":"Mouse","c":[[1,2],-4,"m",7,true,false,1]})", false, false, {}},
        {R"({"t":"Mouse","c":["ab",-4,"m",7,true,false]})", false, false, {}},
        {R"({"t":"Mouse","c":[[1,2],-4,"m",-7,true,false]})", false, false, {}},
        {R"({"t":"Mouse","c":{"0":[1]}})", false, false, {}},
        {R"({"t":"Pointer","c":[[1,2]]})", false, false, {}},
        {R"({"t":"Pointer","c":{"bytes":[1],"number":5}})", false, false, {}},
        {R"({"t":"Key","c":[256]})", false, false, {}},
        {R"({"t":"Key","c":"ab"})", false, false, {}},
        {R"({"t":"CmShowElevation","c":null})", false, false, {}},
        {R"({"t":"CmShowElevation"})", false, false, {}},
        {R"([9,null])", false, false, {}},
    };
    expect_cases<DataPortableService>("DataPortableService", cases);
}

TEST(NestedPrivacyModeState, EveryStateIsWrittenExactlyAndReadsBack) {
    const std::pair<PrivacyModeStatePayload, const char*> cases[] = {
        {{3, PrivacyModeState::OffByPeer, "mode"}, R"([3,{"t":"OffByPeer"},"mode"])"},
        {{-1, PrivacyModeState::OffSucceeded, ""}, R"([-1,{"t":"OffSucceeded"},""])"},
        {{2147483647, PrivacyModeState::OffUnknown, "x"}, R"([2147483647,{"t":"OffUnknown"},"x"])"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("PrivacyModeState", value, text);
    }
    EXPECT_EQ(write_document(
                  NestedPayload{PrivacyModeStatePayload{3, PrivacyModeState::OffByPeer, "mode"}}),
              R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer"},"mode"]})");
}

TEST(NestedPrivacyModeState, Reading) {
    const PrivacyModeStatePayload by_peer{3, PrivacyModeState::OffByPeer, "x"};
    using Case = PathCase<PrivacyModeStatePayload>;
    const Case cases[] = {
        {R"([3,{"t":"OffByPeer"},"x"])", true, true},
        {R"([3,{"t":"OffByPeer","c":null},"x"])", true, true},
        {R"([3,{"c":null,"t":"OffByPeer"},"x"])", true, true},
        {R"([3,["OffByPeer",null],"x"])", true, true},
        {R"([3,{"t":{"OffByPeer":null}},"x"])", true, true},
        {R"([3,[1,null],"x"])", false, true},
        {R"([3,{"t":{"OffByPeer":{}}},"x"])", false, true},
        {R"([3,"OffByPeer","x"])", false, false},
        {R"([3,{"t":"OffByPeer","c":false},"x"])", false, false},
        {R"([3,{"t":"OffByPeer","c":{}},"x"])", false, false},
        {R"([3,{"t":"OffByPeer"}])", false, false},
        {R"([3,{"t":"OffByPeer"},"x",1])", false, false},
        {R"([3,["OffByPeer"],"x"])", false, false},
        {R"([3,[3,null],"x"])", false, false},
        {R"([3,{"t":"offbypeer"},"x"])", false, false},
        {R"([3.0,{"t":"OffByPeer"},"x"])", false, false},
        {R"([3,{"t":"OffByPeer"},null])", false, false},
        {R"({"0":3,"1":{"t":"OffByPeer"},"2":"x"})", false, false},
    };
    expect_cases<PrivacyModeStatePayload>("PrivacyModeState", cases, by_peer);
}

WhiteboardPayload board(CustomEvent event) {
    return WhiteboardPayload{"board", std::move(event)};
}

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

TEST(NestedWhiteboard, CursorThatIsNotFiniteIsWrittenAsNullAndRefusedOnReading) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::string text = written(board(CustomEvent{Cursor{inf, 1.0f, 1, 2, "a"}}));
    EXPECT_EQ(
        text,
        R"(["board",{"t":"Cursor","c":{"t":"Cursor","x":null,"y":1.0,"argb":1,"btns":2,"text":"a"}}])");
    expect_refused<WhiteboardPayload>("Whiteboard", text);
}

TEST(NestedWhiteboard, Reading) {
    using Case = PathCase<WhiteboardPayload>;
    const auto b = [](std::string_view event) { return R"(["b",)" + std::string(event) + "]"; };
    const WhiteboardPayload clear{"b", CustomEvent{custom_event::Clear{}}};
    const WhiteboardPayload cursor{"b", CustomEvent{Cursor{1.0f, 2.5f, 4294967295u, -1, "a"}}};
    const std::string as_array = R"([1,2.5,4294967295,-1,"a"])";
    // The record skips every undeclared member, a "t" naming another event included.
    const std::string as_object =
        R"({"text":"a","btns":-1,"t":"Exit","argb":4294967295,"y":2.5,"x":1})";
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
    const auto texts = texts_without_each_member(c, [](json::Value& v) -> json::Value& {
        auto& event = std::get<json::Value::Array>(v.data())[1];
        return held_member(event, "c");
    });
    ASSERT_EQ(texts.size(), 6u);  // the written "t" and the five members
    expect_accepted("Whiteboard", texts[0], board(CustomEvent{Cursor{1.0f, 2.0f, 3, 4, "a"}}));
    for (std::size_t i = 1; i < texts.size(); ++i) {
        expect_refused<WhiteboardPayload>("Whiteboard", texts[i]);
    }
}

}  // namespace
