// Tests of the portable-service payload: the exact text of every variant and what each path
// accepts.
#include <gtest/gtest.h>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;
namespace ps = data_portable_service;

TEST(NestedPortableService, EveryVariantIsWrittenExactlyAndReadsBack) {
    // Variants without content write no "c" at all, while an unset ConnCount still writes
    // "c":null. Variants with several fields write an array in field order, and byte lists are
    // arrays of numbers, so an empty one is []. The largest 64-bit count must appear digit for
    // digit, which a detour through a double would not manage.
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
    // Inside NestedPayload the text of the table becomes the "c" of an outer object whose "t"
    // names the payload type, so the variant's own tag sits one level deeper.
    EXPECT_EQ(write_document(
                  NestedPayload{DataPortableService{ps::Mouse{{1, 2}, -4, "m", 7, true, false}}}),
              R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-4,"m",7,true,false]}})");
}

TEST(NestedPortableService, Reading) {
    using Case = PathCase<DataPortableService>;
    // Several spellings must read as the same value, so the accepted rows share these two.
    const DataPortableService ping{ps::Ping{}};
    const DataPortableService no_count{ps::ConnCount{}};
    // The two flags say which reading path accepts the text. They differ only where the tag is an
    // index, as in [0,null], or where the tag is an object holding {} instead of null. Rows with
    // both flags false carry a placeholder value. A missing "c" counts as null, which suits Ping
    // and ConnCount but not Mouse or CmShowElevation. Arrays need the exact length: Mouse takes
    // six elements, so five and seven both fail.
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
    // The last row marks the upper end of the index form: the variants written in the first test
    // number nine, so indices run from 0 to 8 and 9 names none.
    expect_cases<DataPortableService>("DataPortableService", cases);
}

}  // namespace
