// Every `Data` variant written and read back: the exact text of each payload as written, and
// the value read from that text with "t" first, with "c" first and in the array form.
#include <gtest/gtest.h>

#include <set>

#include "data_test_support.hpp"

namespace {

namespace data = tarnwick::ipc::data;
namespace config = wmx_common::config;
using namespace data_test;
using tarnwick::ipc::read_data_json;
using tarnwick::ipc::write_data_json;

// The text is used both ways: as the exact output expected for the value, and as input that must
// read back to it. Spacing, member order and escapes therefore all matter.
struct Row {
    Data value;
    std::string text;
};

// Every member gets a value other than its default, so one that is lost in writing or reading
// shows up in the comparison. The two halves of key_pair have different lengths, so swapping or
// merging them would show as well.
config::Config sample_config() {
    config::Config c;
    // A set id is also needed to see it written: for a default Config the writer leaves "id" out
    // altogether, while the other members appear with their empty values.
    c.id = "123456789";
    c.enc_id = "00enc";
    c.password = "01verifier";
    c.salt = "s4lt";
    c.key_pair = {{1, 2, 255}, {0}};
    c.key_confirmed = true;
    c.keys_confirmed = {{"a", true}, {"b", false}};
    return c;
}

// The values reach some less common cases: a negative serial, a quote inside the nested password,
// and an option whose value is empty but which must still be written.
config::Config2 sample_config2() {
    config::Config2 c;
    c.rendezvous_server = "rs.example:21116";
    c.nat_type = 1;
    c.serial = -2;
    c.unlock_pin = "0000";
    c.trusted_devices = "00trusted";
    // Setting the server exercises the nested object; in a default Config2 the same member is
    // written as null.
    c.socks = config::Socks5Server{"127.0.0.1:1080", "user", "p\"w"};
    c.options = {{"allow-websocket", "Y"}, {"audio-input", ""}};
    return c;
}

// This must be changed together with sample_config(): the members stand in the order the writer
// emits them, and the comparison is character by character. The SyncConfig row in rows() pastes it
// in as the first element of its array.
const std::string sample_config_text =
    R"({"id":"123456789","enc_id":"00enc","password":"01verifier","salt":"s4lt",)"
    R"("key_pair":[[1,2,255],[0]],"key_confirmed":true,"keys_confirmed":{"a":true,"b":false}})";
// The counterpart for sample_config2(). In a raw literal the backslash in "p\"w" is part of the
// JSON text, where it escapes the quote.
const std::string sample_config2_text =
    R"({"rendezvous_server":"rs.example:21116","nat_type":1,"serial":-2,"unlock_pin":"0000",)"
    R"("trusted_devices":"00trusted","socks":{"proxy":"127.0.0.1:1080","username":"user",)"
    R"("password":"p\"w"},"options":{"allow-websocket":"Y","audio-input":""}})";

data::Login sample_login() {
    return data::Login{.id = 7,
                       .is_file_transfer = false,
                       .is_view_camera = false,
                       .is_terminal = true,
                       .peer_id = "12\"3",
                       .name = "a\\b",
                       .avatar = "\x01\n",
                       .authorized = true,
                       .port_forward = "",
                       .keyboard = true,
                       .clipboard = false,
                       .audio = true,
                       .file = false,
                       .file_transfer_enabled = true,
                       .restart = false,
                       .recording = true,
                       .block_input = false,
                       .from_switch = true};
}

// Builds a fresh table on each call. It runs only inside test bodies, by which time the
// namespace-level sample texts it joins into the SyncConfig row have been constructed.
std::vector<Row> rows() {
    using config::Socks5Server;
    return {
        {sample_login(),
         R"({"t":"Login","c":{"id":7,"is_file_transfer":false,"is_view_camera":false,)"
         R"("is_terminal":true,"peer_id":"12\"3","name":"a\\b","avatar":"\u0001\n",)"
         R"("authorized":true,"port_forward":"","keyboard":true,"clipboard":false,"audio":true,)"
         R"("file":false,"file_transfer_enabled":true,"restart":false,"recording":true,)"
         R"("block_input":false,"from_switch":true}})"},
        {data::ChatMessage{"ok"}, R"({"t":"ChatMessage","c":{"text":"ok"}})"},
        {data::ChatMessage{"tab\there \"q\" \x1f/"},
         R"({"t":"ChatMessage","c":{"text":"tab\there \"q\" \u001f/"}})"},
        {data::SwitchPermission{"keyboard", true},
         R"({"t":"SwitchPermission","c":{"name":"keyboard","enabled":true}})"},
        {data::SystemInfo{}, R"({"t":"SystemInfo","c":null})"},
        {data::SystemInfo{"{\"os\":\"x\"}"}, R"({"t":"SystemInfo","c":"{\"os\":\"x\"}"})"},
        {data::ClickTime{-1}, R"({"t":"ClickTime","c":-1})"},
        {data::MouseMoveTime{INT64_MIN}, R"({"t":"MouseMoveTime","c":-9223372036854775808})"},
        {data::Authorize{}, R"({"t":"Authorize"})"},
        {data::Close{}, R"({"t":"Close"})"},
        {data::UserSid{}, R"({"t":"UserSid","c":null})"},
        {data::UserSid{4294967295u}, R"({"t":"UserSid","c":4294967295})"},
        {data::OnlineStatus{}, R"({"t":"OnlineStatus","c":null})"},
        {data::OnlineStatus{{{3, true}}}, R"({"t":"OnlineStatus","c":[3,true]})"},
        {data::Config{{"permanent-password", std::nullopt}},
         R"({"t":"Config","c":["permanent-password",null]})"},
        {data::Config{{"permanent-password", "Y"}},
         R"({"t":"Config","c":["permanent-password","Y"]})"},
        {data::Options{}, R"({"t":"Options","c":null})"},
        {data::Options{tarnwick::ipc::StringMap{}}, R"({"t":"Options","c":{}})"},
        {data::Options{tarnwick::ipc::StringMap{{"a", "1"}, {"b\u00e9", "\u00e9"}}},
         "{\"t\":\"Options\",\"c\":{\"a\":\"1\",\"b\xc3\xa9\":\"\xc3\xa9\"}}"},
        {data::NatType{}, R"({"t":"NatType","c":null})"},
        {data::NatType{INT32_MIN}, R"({"t":"NatType","c":-2147483648})"},
        {data::ConfirmedKey{}, R"({"t":"ConfirmedKey","c":null})"},
        {data::ConfirmedKey{{{{1, 2}, {3}}}}, R"({"t":"ConfirmedKey","c":[[1,2],[3]]})"},
        {data::ConfirmedKey{{{{}, {}}}}, R"({"t":"ConfirmedKey","c":[[],[]]})"},
        {data::RawMessage{{0, 255}}, R"({"t":"RawMessage","c":[0,255]})"},
        {data::RawMessage{{}}, R"({"t":"RawMessage","c":[]})"},
        {data::Socks{}, R"({"t":"Socks","c":null})"},
        {data::Socks{Socks5Server{"127.0.0.1:1080", "", "p"}},
         R"({"t":"Socks","c":{"proxy":"127.0.0.1:1080","username":"","password":"p"}})"},
        {data::Test{}, R"({"t":"Test"})"},
        {data::SyncConfig{}, R"({"t":"SyncConfig","c":null})"},
        {data::SyncConfig{{{sample_config(), sample_config2()}}},
         R"({"t":"SyncConfig","c":[)" + sample_config_text + "," + sample_config2_text + "]}"},
        {data::SyncConfig{{{config::Config{}, config::Config2{}}}},
         R"({"t":"SyncConfig","c":[{"enc_id":"","password":"","salt":"","key_pair":[[],[]],)"
         R"("key_confirmed":false,"keys_confirmed":{}},{"rendezvous_server":"","nat_type":0,)"
         R"("serial":0,"unlock_pin":"","trusted_devices":"","socks":null,"options":{}}]})"},
        {data::ClipboardFileEnabled{true}, R"({"t":"ClipboardFileEnabled","c":true})"},
        {data::TestRendezvousServer{}, R"({"t":"TestRendezvousServer"})"},
        {data::Theme{"dark"}, R"({"t":"Theme","c":"dark"})"},
        {data::Language{"de"}, R"({"t":"Language","c":"de"})"},
        {data::Empty{}, R"({"t":"Empty"})"},
        {data::Disconnected{}, R"({"t":"Disconnected"})"},
        {data::SwitchSidesRequest{"1"}, R"({"t":"SwitchSidesRequest","c":"1"})"},
        {data::SwitchSidesUuid{{"1", "u", std::nullopt}},
         R"({"t":"SwitchSidesUuid","c":["1","u",null]})"},
        {data::SwitchSidesUuid{{"1", "u", false}},
         R"({"t":"SwitchSidesUuid","c":["1","u",false]})"},
        {data::SwitchSidesBack{}, R"({"t":"SwitchSidesBack"})"},
        {data::UrlLink{"corvex://connect/1"}, R"({"t":"UrlLink","c":"corvex://connect/1"})"},
        {data::VoiceCallIncoming{}, R"({"t":"VoiceCallIncoming"})"},
        {data::StartVoiceCall{}, R"({"t":"StartVoiceCall"})"},
        {data::VoiceCallResponse{false}, R"({"t":"VoiceCallResponse","c":false})"},
        {data::CloseVoiceCall{""}, R"({"t":"CloseVoiceCall","c":""})"},
        {data::FileTransferLog{{"a", "b"}}, R"({"t":"FileTransferLog","c":["a","b"]})"},
        {data::CmErr{"\\"}, R"({"t":"CmErr","c":"\\"})"},
        {data::CheckHwcodec{}, R"({"t":"CheckHwcodec"})"},
        {data::VideoConnCount{}, R"({"t":"VideoConnCount","c":null})"},
        {data::VideoConnCount{UINT64_MAX}, R"({"t":"VideoConnCount","c":18446744073709551615})"},
        {data::WaylandScreencastRestoreToken{{"k", "v"}},
         R"({"t":"WaylandScreencastRestoreToken","c":["k","v"]})"},
        {data::HwCodecConfig{}, R"({"t":"HwCodecConfig","c":null})"},
        {data::HwCodecConfig{"cfg"}, R"({"t":"HwCodecConfig","c":"cfg"})"},
        {data::RemoveTrustedDevices{{{1, 2}, {3, 4}}},
         R"({"t":"RemoveTrustedDevices","c":[[1,2],[3,4]]})"},
        {data::RemoveTrustedDevices{}, R"({"t":"RemoveTrustedDevices","c":[]})"},
        {data::ClearTrustedDevices{}, R"({"t":"ClearTrustedDevices"})"},
        {data::InstallOption{}, R"({"t":"InstallOption","c":null})"},
        {data::InstallOption{{{"a", "b"}}}, R"({"t":"InstallOption","c":["a","b"]})"},
        {data::ControllingSessionCount{0}, R"({"t":"ControllingSessionCount","c":0})"},
        {data::SocksWs{}, R"({"t":"SocksWs","c":null})"},
        {data::SocksWs{{{std::nullopt, "Y"}}}, R"({"t":"SocksWs","c":[null,"Y"]})"},
        {data::SocksWs{{{Socks5Server{"h:1", "u", "p"}, "N"}}},
         R"({"t":"SocksWs","c":[{"proxy":"h:1","username":"u","password":"p"},"N"]})"},
        {data::ControlPermissionsRemoteModify{},
         R"({"t":"ControlPermissionsRemoteModify","c":null})"},
        {data::ControlPermissionsRemoteModify{true},
         R"({"t":"ControlPermissionsRemoteModify","c":true})"},
    };
}

// The variants whose payload is a nested family, as their writers give them: each is read,
// then written back to the same text.
const char* const nested_texts[] = {
    R"({"t":"FS","c":{"t":"NewWrite","c":{"path":"/tmp/inbox","id":3,"file_num":0,)"
    R"("files":[["report.pdf",52428],["notes.txt",120]],"overwrite_detection":true,)"
    R"("total_size":52548,"conn_id":7}}})",
    R"({"t":"PrivacyModeState","c":[3,{"t":"OffByPeer"},"mode"]})",
    "{\"t\":\"Keyboard\",\"c\":{\"t\":\"KeyUp\",\"c\":{\"Layout\":\"\xc3\xa9\"}}}",
    R"({"t":"KeyboardResponse","c":{"t":"GetKeyState","c":true}})",
    R"({"t":"Mouse","c":{"t":"Down","c":"Left"}})",
    R"({"t":"Control","c":{"t":"Resolution","c":{"minx":1,"maxx":2,"miny":3,"maxy":4}}})",
    R"({"t":"DataPortableService","c":{"t":"Mouse","c":[[1,2],-4,"m",7,true,false]}})",
    R"({"t":"ReadJobInitResult","c":{"id":1,"file_num":2,"include_hidden":true,"conn_id":7,)"
    R"("result":{"Ok":[1,2]}}})",
    R"({"t":"FileBlockFromCM","c":{"id":1,"file_num":2,"compressed":true,"conn_id":3}})",
    R"({"t":"FileReadDone","c":{"id":3,"file_num":0,"conn_id":12}})",
    R"({"t":"FileReadError","c":{"id":3,"file_num":0,"err":"denied","conn_id":12}})",
    R"({"t":"FileDigestFromCM","c":{"id":3,"file_num":1,"last_modified":99,"file_size":4096,)"
    R"("is_resume":false,"conn_id":12}})",
    R"({"t":"AllFilesResult","c":{"id":3,"conn_id":12,"path":"docs","result":{"Err":"no"}}})",
    R"({"t":"Whiteboard","c":["board",{"t":"Cursor","c":{"t":"Cursor","x":10.5,"y":20.0,)"
    R"("argb":4278190335,"btns":1,"text":"pen"}}]})",
};

// Reads one message and checks that it reads the same with "c" first and in the array form.
void expect_every_form(const Data& value, const std::string& text) {
    // The name comes from the value's index rather than from the text. If the two disagreed,
    // payload_of would not find its expected beginning and would return an empty string.
    const std::string_view name = tarnwick::ipc::data_variant_name(value.index());
    // For {"t":"ClickTime","c":-1} this cuts off the beginning up to "c": and the final brace,
    // leaving -1. For {"t":"Close"} there is no "c" and the result is empty.
    const std::string payload = payload_of(text, name);
    // The other two forms need something in the payload's place, and variants without a payload
    // accept null there. An empty string payload is not mistaken for an absent one, because its
    // text is the two quote characters.
    const std::string content = payload.empty() ? "null" : payload;
    for (const std::string& form : {content_first(name, content), array_form(name, content)}) {
        auto again = read_data_json(form);
        // ASSERT returns from this helper only, not from the calling test, so the remaining rows
        // are still tried after a failure here.
        ASSERT_TRUE(again.ok()) << form << ": " << again.error().text;
        EXPECT_TRUE(*again == value) << form;
    }
}

TEST(DataRoundTrip, EveryPlainVariantIsWrittenExactlyAndReadBackInEveryForm) {
    for (const Row& row : rows()) {
        // Reading below starts from the row's own text and not from this output, so a mistake in
        // the writer does not hide or cause one in the reader.
        EXPECT_EQ(write_data_json(row.value), row.text);
        auto read = read_data_json(row.text);
        // Without a value there is nothing to compare, so a row that cannot be read ends the whole
        // test; a mere difference in text or value lets it continue.
        ASSERT_TRUE(read.ok()) << row.text << ": " << read.error().text;
        EXPECT_TRUE(*read == row.value) << row.text;
        expect_every_form(row.value, row.text);
    }
}

TEST(DataRoundTrip, EveryNestedVariantIsReadAndWrittenBackExactly) {
    // Each literal is copied into a std::string because payload_of and the form helpers work on
    // strings, not on bare pointers.
    for (const std::string text : nested_texts) {
        auto read = read_data_json(text);
        ASSERT_TRUE(read.ok()) << text << ": " << read.error().text;
        // These variants have no expected C++ value listed. Writing the result back to the same
        // text is what reveals a member that was lost, changed or reordered.
        EXPECT_EQ(write_data_json(*read), text);
        // The first reading serves as the reference value here, so the other forms are checked for
        // agreement with it.
        expect_every_form(*read, text);
    }
}

TEST(DataRoundTrip, TheTablesCoverAll58Variants) {
    // A set, because many variants have several rows and each index should count once. The plain
    // rows supply 44 indexes and the nested texts 14, which makes 58.
    std::set<std::size_t> covered;
    for (const Row& row : rows()) {
        covered.insert(row.value.index());
    }
    for (const char* text : nested_texts) {
        auto read = read_data_json(text);
        ASSERT_TRUE(read.ok()) << text;
        // A nested variant must not already be covered by rows() or by an earlier nested text, so
        // each one belongs to exactly one table and has a single text there.
        EXPECT_FALSE(covered.count(read->index())) << text;
        covered.insert(read->index());
    }
    // The total is compared with the library's own count, so a variant added to Data without a row
    // or a nested text makes this test fail.
    EXPECT_EQ(covered.size(), tarnwick::ipc::data_variant_count);
}

TEST(DataRoundTrip, VariantNamesAreTheTableInOrder) {
    // The position in this list is the variant's index, for example FS at 16, so a variant that is
    // added or moved has to be placed here at the same position as in Data.
    const char* names[] = {"Login",
                           "ChatMessage",
                           "SwitchPermission",
                           "SystemInfo",
                           "ClickTime",
                           "MouseMoveTime",
                           "Authorize",
                           "Close",
                           "UserSid",
                           "OnlineStatus",
                           "Config",
                           "Options",
                           "NatType",
                           "ConfirmedKey",
                           "RawMessage",
                           "Socks",
                           "FS",
                           "Test",
                           "SyncConfig",
                           "ClipboardFileEnabled",
                           "PrivacyModeState",
                           "TestRendezvousServer",
                           "Keyboard",
                           "KeyboardResponse",
                           "Mouse",
                           "Control",
                           "Theme",
                           "Language",
                           "Empty",
                           "Disconnected",
                           "DataPortableService",
                           "SwitchSidesRequest",
                           "SwitchSidesUuid",
                           "SwitchSidesBack",
                           "UrlLink",
                           "VoiceCallIncoming",
                           "StartVoiceCall",
                           "VoiceCallResponse",
                           "CloseVoiceCall",
                           "FileTransferLog",
                           "CmErr",
                           "ReadJobInitResult",
                           "FileBlockFromCM",
                           "FileReadDone",
                           "FileReadError",
                           "FileDigestFromCM",
                           "AllFilesResult",
                           "CheckHwcodec",
                           "VideoConnCount",
                           "WaylandScreencastRestoreToken",
                           "HwCodecConfig",
                           "RemoveTrustedDevices",
                           "ClearTrustedDevices",
                           "InstallOption",
                           "ControllingSessionCount",
                           "SocksWs",
                           "Whiteboard",
                           "ControlPermissionsRemoteModify"};
    // Checked before the loop, since a list of another length would make the indexes below run
    // past the variants or leave some untested.
    ASSERT_EQ(std::size(names), tarnwick::ipc::data_variant_count);
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(tarnwick::ipc::data_variant_name(i), names[i]);
        // The reader expects a JSON string, so the quotes are part of what it is given.
        const std::string quoted = std::string("\"") + names[i] + "\"";
        wmx_common::json::TextSource source(quoted);
        auto index = tarnwick::ipc::read_data_variant_name(source);
        ASSERT_TRUE(index.ok()) << names[i];
        // Looking up a name must undo data_variant_name: index to name and back to the same index.
        // A mix-up between two names would otherwise make the reader build the wrong variant.
        EXPECT_EQ(*index, i);
    }
}

TEST(DataRoundTrip, LongByteListsAreWrittenInFull) {
    // Longer than the writer's run buffer, with every byte value.
    for (const std::size_t size : {1u, 127u, 128u, 129u, 300u, 1000u}) {
        // Sizes 127, 128 and 129 straddle a boundary at 128 elements, and 300 and 1000 go well
        // past it, so values lost or repeated where one run ends and the next begins would show.
        data::RawMessage message;
        std::string expected = R"({"t":"RawMessage","c":[)";
        for (std::size_t i = 0; i < size; ++i) {
            // 97 shares no factor with 256, so any 256 consecutive values of i give each byte
            // once. The sequence starts 0, 97, 194, 35, which mixes numbers of one, two and three
            // digits instead of rising steadily. Sizes below 256 see only part of the range.
            const auto byte = static_cast<std::uint8_t>((i * 97) % 256);
            message.value.push_back(byte);
            // The expected text is built with std::to_string, independently of the writer, and
            // puts a comma before every element but the first.
            expected += (i == 0 ? "" : ",") + std::to_string(byte);
        }
        expected += "]}";
        const std::string written = write_data_json(message);
        EXPECT_EQ(written, expected) << size;
        auto read = read_data_json(written);
        ASSERT_TRUE(read.ok()) << size;
        // Reading the output back checks that the reader handles lists of these lengths too; the
        // size in the message tells which one failed.
        EXPECT_TRUE(*read == Data{message}) << size;
    }
}

TEST(DataRoundTrip, WrittenBytesStartWithRoomFor128) {
    // {"t":"Close"} is only 13 characters long, so a capacity of 128 does not follow from its
    // length; the writer has to set the room aside. GE leaves the string free to round the
    // capacity up.
    EXPECT_GE(write_data_json(data::Close{}).capacity(), 128u);
}

}  // namespace
