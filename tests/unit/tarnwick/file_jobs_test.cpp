// Tests of the file-job commands `FS`: the exact text of every variant, the worked example of
// a whole message, and what the readers accept and refuse with the tag first, the array form
// and content held before its tag, at either level.
#include <gtest/gtest.h>

#include "nested_test_support.hpp"

namespace {

using namespace nested_test;
namespace fs = tarnwick::ipc::fs;
using tarnwick::ipc::FS;

// Fixes the outer variant name to FS, so `c` is the JSON of the FS value itself. The two flags are
// separate because the direct and the held path may differ on the same text; `expected` stays
// empty where only the verdict matters.
void expect_fs_paths(std::string_view c, bool direct_ok, bool held_ok,
                     const std::optional<FS>& expected = std::nullopt) {
    expect_paths<FS>("FS", c, direct_ok, held_ok, expected);
}

// The payload `p` of the variant `name`, inside an FS object with "t" first and with "c"
// first (then held even on the direct path).
void expect_fs_payload(std::string_view name, std::string_view p, bool accepted,
                       const std::optional<FS>& expected = std::nullopt) {
    expect_fs_paths(tag_first(name, p), accepted, accepted, expected);
    // One `accepted` serves both member orders and both paths. A payload on which the paths
    // disagree cannot go through this helper and is checked with expect_fs_paths, as the
    // WriteBlock data strings below are.
    expect_fs_paths(content_first(name, p), accepted, accepted, expected);
}

// total_size is the sum of the two files, 52428 + 120 = 52548. The value is shared by the
// exact-text table, the 184-byte example and the required-member samples, so a change here must be
// carried into both JSON literals and the length.
const fs::NewWrite worked_new_write{
    "/tmp/inbox", 3, 0, {{"report.pdf", 52428}, {"notes.txt", 120}}, true, 52548, 7};

TEST(NestedFs, EveryVariantIsWrittenExactlyAndReadsBack) {
    const std::pair<FS, const char*> cases[] = {
        {FS{fs::ReadEmptyDirs{"/tmp", false}},
         R"({"t":"ReadEmptyDirs","c":{"dir":"/tmp","include_hidden":false}})"},
        {FS{fs::ReadDir{"/tmp", false}},
         R"({"t":"ReadDir","c":{"dir":"/tmp","include_hidden":false}})"},
        {FS{fs::RemoveDir{"/a", -1, true}},
         R"({"t":"RemoveDir","c":{"path":"/a","id":-1,"recursive":true}})"},
        {FS{fs::RemoveFile{"/a/b", 2, 3}},
         R"({"t":"RemoveFile","c":{"path":"/a/b","id":2,"file_num":3}})"},
        {FS{fs::CreateDir{"d\xc3\xa9/\x7f", 4}},
         "{\"t\":\"CreateDir\",\"c\":{\"path\":\"d\xc3\xa9/\x7f\",\"id\":4}}"},
        {FS{worked_new_write},
         R"({"t":"NewWrite","c":{"path":"/tmp/inbox","id":3,"file_num":0,"files":[["report.pdf",52428],["notes.txt",120]],"overwrite_detection":true,"total_size":52548,"conn_id":7}})"},
        {FS{fs::NewWrite{"p", 1, 2, {}, false, 0, -3}},
         R"({"t":"NewWrite","c":{"path":"p","id":1,"file_num":2,"files":[],"overwrite_detection":false,"total_size":0,"conn_id":-3}})"},
        {FS{fs::CancelWrite{3}}, R"({"t":"CancelWrite","c":{"id":3}})"},
        {FS{fs::WriteBlock{1, 2, {0, 9, 255}, true}},
         R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[0,9,255],"compressed":true}})"},
        {FS{fs::WriteBlock{1, 2, {}, false}},
         R"({"t":"WriteBlock","c":{"id":1,"file_num":2,"data":[],"compressed":false}})"},
        {FS{fs::WriteDone{1, 2}}, R"({"t":"WriteDone","c":{"id":1,"file_num":2}})"},
        {FS{fs::WriteError{1, 2, "disk \"full\"\n\t\x1f"}},
         R"({"t":"WriteError","c":{"id":1,"file_num":2,"err":"disk \"full\"\n\t\u001f"}})"},
        {FS{fs::WriteOffset{1, 2, 4294967295u}},
         R"({"t":"WriteOffset","c":{"id":1,"file_num":2,"offset_blk":4294967295}})"},
        {FS{fs::CheckDigest{1, 2, 18446744073709551615u, 99, true, false}},
         R"({"t":"CheckDigest","c":{"id":1,"file_num":2,"file_size":18446744073709551615,"last_modified":99,"is_upload":true,"is_resume":false}})"},
        {FS{fs::SendConfirm{{8, 1, 16, 0}}}, R"({"t":"SendConfirm","c":[8,1,16,0]})"},
        {FS{fs::SendConfirm{}}, R"({"t":"SendConfirm","c":[]})"},
        {FS{fs::Rename{5, "/a", "b"}}, R"({"t":"Rename","c":{"id":5,"path":"/a","new_name":"b"}})"},
        {FS{fs::ReadFile{"/f", 1, 2, true, 7, false}},
         R"({"t":"ReadFile","c":{"path":"/f","id":1,"file_num":2,"include_hidden":true,"conn_id":7,"overwrite_detection":false}})"},
        {FS{fs::CancelRead{1, -2147483648}},
         R"({"t":"CancelRead","c":{"id":1,"conn_id":-2147483648}})"},
        {FS{fs::SendConfirmForRead{1, 2, true, 5, 7}},
         R"({"t":"SendConfirmForRead","c":{"id":1,"file_num":2,"skip":true,"offset_blk":5,"conn_id":7}})"},
        {FS{fs::ReadAllFiles{"/p", 1, false, 7}},
         R"({"t":"ReadAllFiles","c":{"path":"/p","id":1,"include_hidden":false,"conn_id":7}})"},
    };
    for (const auto& [value, text] : cases) {
        expect_round_trip("FS", value, text);
    }
}

TEST(NestedFs, WorkedExampleOfAWholeMessageIn184Bytes) {
    const std::string text =
        R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/tmp/inbox","id":3,"file_num":0,"files":[["report.pdf",52428],["notes.txt",120]],"overwrite_detection":true,"total_size":52548,"conn_id":7}}})";
    ASSERT_EQ(text.size(), 184u);
    const NestedPayload expected{FS{worked_new_write}};
    EXPECT_EQ(write_document(expected), text);

    const std::string payload = written(FS{worked_new_write});
    // The payload reads {"t":"NewWrite","c":{"path":...}}, so the text from {"path" to the end is
    // the inner object plus the closing brace of the payload. The next statement cuts that last
    // brace before it puts the content ahead of the tag.
    const std::string inner = payload.substr(payload.find(R"({"path")"));
    const std::string inner_first =
        R"({"c":)" + inner.substr(0, inner.size() - 1) + R"(,"t":"NewWrite"})";
    // Both member orders at the outer level are crossed with both at the inner one, and the array
    // form is added with the inner tag first. The five texts must read to one value.
    for (const std::string& document : {
             text,
             content_first("FS", payload),
             tag_first("FS", inner_first),
             content_first("FS", inner_first),
             array_form("FS", payload),
         }) {
        auto read = read_document(document);
        ASSERT_TRUE(read.ok()) << document << ": " << read.error().text;
        EXPECT_EQ(*read, expected) << document;
    }
}

TEST(NestedFs, SmallerExampleOfAWholeMessage) {
    EXPECT_EQ(write_document(NestedPayload{FS{fs::CancelWrite{3}}}),
              R"({"t":"FS","c":{"t":"CancelWrite","c":{"id":3}}})");
}

TEST(NestedFs, FormsOfTheTagAndTheirPaths) {
    const FS cancel{fs::CancelWrite{7}};
    using Case = PathCase<FS>;
    // The flags are the direct and the held verdict. Position 6 is CancelWrite counted from 0 in
    // the order of the table above, and 18 is one past the last of the 18 variants. A position
    // works only in the array form, and a name wrapped in an object only as the value of "t".
    // Unknown members are skipped, but a second "t" or "c" is refused even when equal, and the
    // array must have exactly two elements.
    const Case cases[] = {
        {R"({"t":"CancelWrite","c":{"id":7}})", true, true},
        {R"({"c":{"id":7},"t":"CancelWrite"})", true, true},
        {R"({"x":[{}],"c":{"id":7},"y":null,"t":"CancelWrite","z":1})", true, true},
        {R"(["CancelWrite",{"id":7}])", true, true},
        {R"({"t":{"CancelWrite":null},"c":{"id":7}})", true, true},
        // Held content alone takes a variant's position and an empty object beside its name.
        {R"({"t":{"CancelWrite":{}},"c":{"id":7}})", false, true},
        {R"([6,{"id":7}])", false, true},
        {R"({"t":6,"c":{"id":7}})", false, false},
        {R"([18,{"id":7}])", false, false},
        {R"([-1,{"id":7}])", false, false},
        {R"([6.0,{"id":7}])", false, false},
        {R"([{"CancelWrite":null},{"id":7}])", false, false},
        {R"({"t":{"CancelWrite":1},"c":{"id":7}})", false, false},
        {R"({"t":{"CancelWrite":null,"WriteDone":null},"c":{"id":7}})", false, false},
        {R"({"t":{},"c":{"id":7}})", false, false},
        {R"({"t":"cancelwrite","c":{"id":7}})", false, false},
        {R"({"t":"CancelWrite ","c":{"id":7}})", false, false},
        {R"({"t":"Cancel","c":{"id":7}})", false, false},
        {R"({"t":"CancelWrite"})", false, false},
        {R"({"t":"SendConfirm"})", false, false},
        {R"({"c":{"id":7}})", false, false},
        {R"({"T":"CancelWrite","c":{"id":7}})", false, false},
        {R"({"t":"CancelWrite","c":{"id":7},"t":"CancelWrite"})", false, false},
        {R"({"t":"CancelWrite","c":{"id":7},"c":{"id":7}})", false, false},
        {R"(["CancelWrite"])", false, false},
        {R"(["CancelWrite",{"id":7},null])", false, false},
        {R"([])", false, false},
        {R"("CancelWrite")", false, false},
        {R"(null)", false, false},
    };
    expect_cases<FS>("FS", cases, cancel);
}

TEST(NestedFs, StructPayloadsOnBothPaths) {
    const std::pair<const char*, std::optional<std::int32_t>> cancel[] = {
        {R"({"id":7,"x":[1,{"y":null}]})", 7},
        {R"({"x":0,"id":7})", 7},
        {R"({"\u0069d":7})", 7},
        {R"({"id":-2147483648})", -2147483648},
        {R"({"id":2147483647})", 2147483647},
        {R"([7])", {}},
        {R"({})", {}},
        {R"({"ID":7})", {}},
        {R"({"id":7,"id":7})", {}},
        {R"({"id":"7"})", {}},
        {R"({"id":7.0})", {}},
        {R"({"id":7e0})", {}},
        {R"({"id":-0})", {}},
        {R"({"id":null})", {}},
        {R"({"id":2147483648})", {}},
        {R"({"id":-2147483649})", {}},
        {R"("id")", {}},
        {R"(null)", {}},
    };
    for (const auto& [payload, id] : cancel) {
        expect_fs_payload("CancelWrite", payload, id.has_value(),
                          id ? std::optional<FS>(FS{fs::CancelWrite{*id}}) : std::nullopt);
    }
    // A member of another variant counts as undeclared.
    expect_fs_payload("CreateDir", R"({"path":"d","recursive":true,"id":1})", true,
                      FS{fs::CreateDir{"d", 1}});
    // The members may come in any order, here the reverse of the written one.
    expect_fs_payload(
        "NewWrite",
        R"({"conn_id":7,"total_size":5,"overwrite_detection":false,"files":[],"file_num":2,"id":1,"path":"p"})",
        true, FS{fs::NewWrite{"p", 1, 2, {}, false, 5, 7}});
    // A struct's members are not taken as a list, even complete and in the written order, although
    // the pair of tag and content around them may be an array.
    expect_fs_payload("ReadDir", R"(["/tmp",false])", false);
    expect_fs_payload("Rename", R"({"id":1,"path":"a","new_name":null})", false);
    expect_fs_payload("RemoveDir", R"({"path":"a","id":1,"recursive":1})", false);
}

TEST(NestedFs, UnsignedMembersTakeTheirWholeRangeOnly) {
    const std::pair<const char*, bool> cases[] = {
        {R"({"id":1,"file_num":2,"offset_blk":4294967295})", true},
        {R"({"id":1,"file_num":2,"offset_blk":0})", true},
        {R"({"id":1,"file_num":2,"offset_blk":4294967296})", false},
        {R"({"id":1,"file_num":2,"offset_blk":-1})", false},
        {R"({"id":1,"file_num":2,"offset_blk":1e3})", false},
    };
    for (const auto& [payload, ok] : cases) {
        expect_fs_payload("WriteOffset", payload, ok);
    }
    // The payload is put together around the size: g++ 12 at -O3 reports a false -Wrestrict on
    // a replace inside it.
    const std::string digest_head = R"({"id":1,"file_num":2,"file_size":)";
    const std::string digest_tail = R"(,"last_modified":0,"is_upload":false,"is_resume":true})";
    const std::pair<const char*, bool> sizes[] = {{"18446744073709551615", true},
                                                  {"18446744073709551616", false},
                                                  {"-1", false},
                                                  {"7.0", false}};
    for (const auto& [size, ok] : sizes) {
        expect_fs_payload("CheckDigest", digest_head + size + digest_tail, ok);
    }
}

TEST(NestedFs, SendConfirmTakesAByteListOnly) {
    // The text [] is accepted as an empty list, so its case needs an explicit empty vector; a bare
    // {} would be an empty optional and turn the case into a refusal. A string is refused here,
    // unlike in the data member of WriteBlock.
    const std::pair<const char*, std::optional<std::vector<std::uint8_t>>> cases[] = {
        {"[0,1,255]", std::vector<std::uint8_t>{0, 1, 255}},
        {"[]", std::vector<std::uint8_t>{}},
        {"[256]", {}},
        {"[-1]", {}},
        {"[1.0]", {}},
        {"[null]", {}},
        {R"("ab")", {}},
        {"{}", {}},
        {"null", {}},
    };
    for (const auto& [payload, bytes] : cases) {
        expect_fs_payload("SendConfirm", payload, bytes.has_value(),
                          bytes ? std::optional<FS>(FS{fs::SendConfirm{*bytes}}) : std::nullopt);
    }
}

FS write_block(std::vector<std::uint8_t> data) {
    return FS{fs::WriteBlock{1, 2, std::move(data), false}};
}

// `data` is pasted in as it stands, which lets callers pass a JSON value of any type as well as
// text that is not valid JSON.
std::string write_block_payload(std::string_view data) {
    return R"({"id":1,"file_num":2,"data":)" + std::string(data) + R"(,"compressed":false})";
}

TEST(NestedFs, WriteBlockDataTakesAByteListOrAString) {
    expect_fs_payload("WriteBlock", write_block_payload(R"("ab")"), true,
                      write_block({0x61, 0x62}));
    expect_fs_payload("WriteBlock", write_block_payload("[97,98]"), true,
                      write_block({0x61, 0x62}));
    expect_fs_payload("WriteBlock", write_block_payload(R"("\u00e9")"), true,
                      write_block({0xC3, 0xA9}));
    for (const char* refused : {"[256]", "null", "{}", "7", R"("\x")"}) {
        expect_fs_payload("WriteBlock", write_block_payload(refused), false);
    }
}

// The direct path takes a raw control character or a lone escaped surrogate in a data string
// as bytes; held content, at either level, refuses both.
TEST(NestedFs, WriteBlockDataStringDiffersBetweenThePaths) {
    const std::pair<std::string, std::vector<std::uint8_t>> cases[] = {
        {"\"a\tb\"", {'a', 0x09, 'b'}},
        {"\"\x01\"", {0x01}},
        {R"("\ud800")", {0xED, 0xA0, 0x80}},
    };
    for (const auto& [data, bytes] : cases) {
        const std::string payload = write_block_payload(data);
        expect_fs_paths(tag_first("WriteBlock", payload), true, false, write_block(bytes));
        // Content that comes first is held until its tag is known, so even the direct path applies
        // the strict rules and both verdicts are false.
        expect_fs_paths(content_first("WriteBlock", payload), false, false);
    }
}

TEST(NestedFs, NewWriteFilesAreAListOfNameAndSizePairs) {
    const auto new_write = [](std::string_view files) {
        return R"({"path":"p","id":1,"file_num":0,"files":)" + std::string(files) +
               R"(,"overwrite_detection":true,"total_size":10,"conn_id":7})";
    };
    // The constants mirror those of new_write. total_size stays 10 for the empty list too, and
    // that case is accepted, so the reader does not compare the total with the sum of the sizes.
    const auto value = [](std::vector<fs::FileEntry> files) {
        return FS{fs::NewWrite{"p", 1, 0, std::move(files), true, 10, 7}};
    };
    expect_fs_payload("NewWrite", new_write(R"([["a.txt",10],["b",0]])"), true,
                      value({{"a.txt", 10}, {"b", 0}}));
    expect_fs_payload("NewWrite", new_write(R"([["b",0],["a.txt",10]])"), true,
                      value({{"b", 0}, {"a.txt", 10}}));
    expect_fs_payload("NewWrite", new_write("[]"), true, value({}));
    // A pair is exactly a name followed by a non-negative whole size, in that order. One bad entry
    // refuses the whole payload, as in the case where "b" follows a good pair.
    for (const char* refused : {
             R"([["a.txt"]])",
             R"([["a.txt",10,0]])",
             R"([[10,"a.txt"]])",
             R"([{"name":"a.txt","size":10}])",
             R"([["a.txt",-1]])",
             R"([["a.txt",1.5]])",
             R"([["a.txt",10],"b"])",
             R"({"a.txt":10})",
             R"(null)",
         }) {
        expect_fs_payload("NewWrite", new_write(refused), false);
    }
}

// Every member of every struct variant is required: leaving out any one refuses the payload.
TEST(NestedFs, EveryMemberOfEveryStructVariantIsRequired) {
    // SendConfirm is absent because its content is a list with no members to drop. Default values
    // suffice, since only the presence of members is tested; a new struct variant has to be added
    // by hand.
    const FS samples[] = {
        FS{fs::ReadEmptyDirs{}}, FS{fs::ReadDir{}},
        FS{fs::RemoveDir{}},     FS{fs::RemoveFile{}},
        FS{fs::CreateDir{}},     FS{worked_new_write},
        FS{fs::CancelWrite{}},   FS{fs::WriteBlock{}},
        FS{fs::WriteDone{}},     FS{fs::WriteError{}},
        FS{fs::WriteOffset{}},   FS{fs::CheckDigest{}},
        FS{fs::Rename{}},        FS{fs::ReadFile{}},
        FS{fs::CancelRead{}},    FS{fs::SendConfirmForRead{}},
        FS{fs::ReadAllFiles{}},
    };
    for (const FS& sample : samples) {
        const std::string c = written(sample);
        // The callback points at the object under "c", so the members removed are those of the
        // variant and not "t" or "c" themselves.
        const auto texts = texts_without_each_member(
            c, [](json::Value& v) -> json::Value& { return held_member(v, "c"); });
        // An empty list would let the loop below pass without checking anything.
        EXPECT_FALSE(texts.empty()) << c;
        for (const std::string& text : texts) {
            expect_fs_paths(text, false, false);
        }
    }
}

}  // namespace
