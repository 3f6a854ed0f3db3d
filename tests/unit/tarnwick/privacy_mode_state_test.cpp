// Tests of the privacy-mode state triple: the exact text of every state and what each path
// accepts.
#include <gtest/gtest.h>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;

TEST(NestedPrivacyModeState, EveryStateIsWrittenExactlyAndReadsBack) {
    // The payload is an array by position, and the state within it is an object with a tag and no
    // "c". The numbers include a negative one and 2147483647, the largest signed 32-bit value; an
    // empty last string is still written, as "".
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
    // Each accepted row must read as this one value, so the rows carry only their two flags and
    // the value is handed to expect_cases once.
    const PrivacyModeStatePayload by_peer{3, PrivacyModeState::OffByPeer, "x"};
    using Case = PathCase<PrivacyModeStatePayload>;
    // The state may be an object with its keys in either order or a pair of tag and null, but not
    // a bare string. The flags differ for the index form [1,null] and for {} inside the tag
    // object. Tags are case-sensitive, 3.0 is no integer, and the outer array must have exactly
    // three elements.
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

}  // namespace
