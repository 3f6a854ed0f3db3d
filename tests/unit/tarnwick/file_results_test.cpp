// Tests of the six file-transfer result payloads and the text-or-error result: exact texts,
// member rules (object only, any order, every member required), the `data` member of
// FileBlockFromCM that the JSON form leaves out, and the forms of the result.
#include <gtest/gtest.h>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
using namespace tarnwick::ipc;

TEST(NestedFileResults, EveryVariantIsWrittenExactlyAndReadsBack) {
    expect_round_trip("FileReadError", FileReadError{3, 0, "denied", 12},
                      R"({"id":3,"file_num":0,"err":"denied","conn_id":12})");
    // The result is written as an object with one member named after its outcome: Ok with a list
    // of byte numbers, Err with a string. The name stays when the content is empty, so {"Ok":[]}
    // and {"Err":""} remain distinct.
    expect_round_trip("AllFilesResult",
                      AllFilesResult{3, 12, "docs", TextOrError{std::vector<std::uint8_t>{1, 2}}},
                      R"({"id":3,"conn_id":12,"path":"docs","result":{"Ok":[1,2]}})");
    expect_round_trip("AllFilesResult",
                      AllFilesResult{3, 12, "docs", TextOrError{std::string("no \"such\"")}},
                      R"({"id":3,"conn_id":12,"path":"docs","result":{"Err":"no \"such\""}})");
    expect_round_trip(
        "FileDigestFromCM", FileDigestFromCM{3, 1, 99, 4096, false, 12},
        R"({"id":3,"file_num":1,"last_modified":99,"file_size":4096,"is_resume":false,"conn_id":12})");
    expect_round_trip(
        "ReadJobInitResult",
        ReadJobInitResult{-2147483648, 2, true, 7, TextOrError{std::vector<std::uint8_t>{}}},
        R"({"id":-2147483648,"file_num":2,"include_hidden":true,"conn_id":7,"result":{"Ok":[]}})");
    expect_round_trip(
        "ReadJobInitResult", ReadJobInitResult{1, 2, false, 7, TextOrError{std::string("")}},
        R"({"id":1,"file_num":2,"include_hidden":false,"conn_id":7,"result":{"Err":""}})");
    expect_round_trip("FileReadDone", FileReadDone{3, 0, 12},
                      R"({"id":3,"file_num":0,"conn_id":12})");
    // The data must be empty here: it is not written, so a filled block would not compare equal
    // after reading back.
    expect_round_trip("FileBlockFromCM", FileBlockFromCM{1, 2, {}, true, 3},
                      R"({"id":1,"file_num":2,"compressed":true,"conn_id":3})");
    // The texts above are contents only; this one shows the tag and content around such a payload
    // in a whole message.
    EXPECT_EQ(write_document(NestedPayload{FileReadError{3, 0, "denied", 12}}),
              R"({"t":"FileReadError","c":{"id":3,"file_num":0,"err":"denied","conn_id":12}})");
}

TEST(NestedFileResults, FileBlockDataIsNeitherWrittenNorRead) {
    const FileBlockFromCM with_data{1, 2, {9, 8, 7}, true, 3};
    const FileBlockFromCM without_data{1, 2, {}, true, 3};
    const std::string text = written(with_data);
    EXPECT_EQ(text, R"({"id":1,"file_num":2,"compressed":true,"conn_id":3})");
    expect_accepted("FileBlockFromCM", text, without_data);
    // The member is skipped like an undeclared one, whatever its type: [256] would be refused as a
    // byte list, yet the payload is accepted and data stays empty.
    for (const char* data : {"[1,2]", R"("ab")", R"({"x":1})", "null", "[256]"}) {
        expect_accepted("FileBlockFromCM",
                        R"({"id":1,"data":)" + std::string(data) +
                            R"(,"file_num":2,"compressed":true,"conn_id":3})",
                        without_data);
    }
}

TEST(NestedFileResults, MembersInAnyOrderWithOthersSkipped) {
    expect_accepted(
        "AllFilesResult",
        R"({"path":"docs","x":[{"y":1}],"result":{"Ok":[1,2]},"conn_id":12,"z":null,"id":3})",
        AllFilesResult{3, 12, "docs", TextOrError{std::vector<std::uint8_t>{1, 2}}});
    // The escaped name decodes to id and supplies 3. ID is a different name because case counts,
    // so its 5 is skipped and is not a duplicate.
    expect_accepted("FileReadDone", R"({"\u0069d":3,"conn_id":12,"file_num":0,"ID":5})",
                    FileReadDone{3, 0, 12});
}

TEST(NestedFileResults, RefusedPayloads) {
    // A repeated id is refused even with the same value, and 2147483648 is one above the 32-bit
    // maximum. file_size takes no negative number, last_modified no fraction, and compressed does
    // not take 1 for true.
    const std::pair<const char*, const char*> cases[] = {
        {"FileReadDone", "[3,0,12]"},
        {"FileReadDone", R"({"id":3,"file_num":0})"},
        {"FileReadDone", R"({"id":3,"id":3,"file_num":0,"conn_id":12})"},
        {"FileReadDone", R"({"id":2147483648,"file_num":0,"conn_id":12})"},
        {"FileReadDone", R"({"id":3,"file_num":0,"conn_id":"12"})"},
        {"FileReadDone", "{}"},
        {"FileReadDone", "null"},
        {"FileReadError", R"({"id":3,"file_num":0,"err":null,"conn_id":12})"},
        {"FileDigestFromCM",
         R"({"id":3,"file_num":1,"last_modified":99,"file_size":-1,"is_resume":false,"conn_id":12})"},
        {"FileDigestFromCM",
         R"({"id":3,"file_num":1,"last_modified":1.5,"file_size":1,"is_resume":false,"conn_id":12})"},
        {"FileBlockFromCM", R"({"id":1,"file_num":2,"compressed":1,"conn_id":3})"},
    };
    for (const auto& [name, c] : cases) {
        expect_refused_as(name, c);
    }
}

TEST(NestedFileResults, LargestAndSmallestNumbersOfEachKind) {
    // last_modified is 2^64 - 1, the unsigned 64-bit maximum, which would not survive a detour
    // through a signed or double value. id and file_num sit at the two ends of the signed 32-bit
    // range.
    expect_accepted(
        "FileDigestFromCM",
        R"({"id":-2147483648,"file_num":2147483647,"last_modified":18446744073709551615,"file_size":0,"is_resume":true,"conn_id":0})",
        FileDigestFromCM{-2147483648, 2147483647, 18446744073709551615u, 0, true, 0});
}

TEST(NestedFileResults, TextOrErrorResult) {
    const auto all_files = [](std::string_view result) {
        return R"({"id":3,"conn_id":12,"path":"p","result":)" + std::string(result) + "}";
    };
    expect_accepted("AllFilesResult", all_files(R"({"Ok":[]})"),
                    AllFilesResult{3, 12, "p", TextOrError{std::vector<std::uint8_t>{}}});
    expect_accepted("AllFilesResult", all_files(R"({ "Err" : "x" })"),
                    AllFilesResult{3, 12, "p", TextOrError{std::string("x")}});
    // The result must be an object with exactly one of Ok and Err, spelled with the capital. Ok
    // takes byte numbers from 0 to 255 and, unlike the data of WriteBlock, no string. One bad
    // result refuses the whole payload.
    for (const char* refused : {
             R"("Ok")",
             R"("Err")",
             R"({"Ok":"abc"})",
             R"({"Ok":[256]})",
             R"({"Ok":[-1]})",
             R"({"Ok":null})",
             R"({"Ok":[],"Err":"x"})",
             R"({"Err":5})",
             R"({"err":"x"})",
             R"({})",
             R"(null)",
             R"(["Ok",[1]])",
         }) {
        expect_refused<AllFilesResult>("AllFilesResult", all_files(refused));
    }
}

// Leaving out any one member of any of the six refuses the payload.
TEST(NestedFileResults, EveryMemberIsRequired) {
    const NestedPayload samples[] = {
        ReadJobInitResult{}, FileBlockFromCM{},  FileReadDone{},
        FileReadError{},     FileDigestFromCM{}, AllFilesResult{},
    };
    for (const NestedPayload& sample : samples) {
        // sample.index() is the place in NestedPayload; message_positions turns it into the place
        // in the table of variants, where the tag name stands. The samples may thus be listed in
        // any order.
        const std::string_view name =
            NestedDataFamily::variants[message_positions[sample.index()]].name;
        const std::string c = std::visit([](const auto& value) { return written(value); }, sample);
        // The text in `c` has no tag around it, so the members to drop are at the root and the
        // callback returns its argument.
        const auto texts =
            texts_without_each_member(c, [](json::Value& v) -> json::Value& { return v; });
        EXPECT_FALSE(texts.empty()) << c;
        for (const std::string& text : texts) {
            expect_refused_as(name, text);
        }
    }
}

}  // namespace
