// The trusted-device list: its JSON text, the expiry boundaries, the cache, and what each
// operation stores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "platform/log.hpp"
#include "settings_test_support.hpp"

namespace {

using platform::log::ScopedCapture;
using wmx_common::Bytes;
using wmx_common::config::Config2;
using wmx_common::config::kTrustedDeviceMaxAgeMs;
using wmx_common::config::trusted_device_expired;
using wmx_common::config::trusted_devices_from_json;
using wmx_common::config::trusted_devices_to_json;
using wmx_common::config::TrustedDevice;
using wmx_common::config::TrustedDeviceList;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The fake clock's reading in whole milliseconds.
constexpr std::int64_t kNow = 1'700'000'000'123;

// Builds a device whose hardware identifier is the two bytes {hwid, 2} and whose id text carries
// the same number: device(1, t) has the bytes 1, 2 and the id "id1". A test that wants to remove
// such an entry must name both bytes.
TrustedDevice device(std::uint8_t hwid, std::int64_t time, std::string name = "n") {
    return TrustedDevice{Bytes{hwid, 2}, time, "id" + std::to_string(hwid), std::move(name),
                         "Mac OS"};
}

// Arrays and objects of one member "k" nested `levels` deep, in turn; the innermost is empty.
std::string nested(int levels) {
    // Builds from the inside outwards. Odd levels are arrays and even ones objects, so level 1,
    // the outermost, is an array. For three levels the text starts as [], becomes {"k":[]} and
    // ends as [{"k":[]}].
    std::string text = levels % 2 == 1 ? "[]" : "{}";
    for (int level = levels - 1; level >= 1; --level) {
        text = level % 2 == 1 ? "[" + text + "]" : "{\"k\":" + text + "}";
    }
    return text;
}

// Only for lists that can be written, since the result is unwrapped without looking at a failure.
std::string json(const TrustedDeviceList& devices) {
    return trusted_devices_to_json(devices).value();
}

// trusted() goes through the cache, while put_field() and field() work on the held record
// directly. Comparing the two shows whether an answer came from the cache or from what is stored.
class TrustedDevicesTest : public test_support::SettingsTest {
  protected:
    wmx_common::config::TrustedDevices& trusted() { return store().trusted_devices(); }
    // Puts a sealed JSON text into the held record without telling the cache, as another
    // process's value would be there.
    void put_field(const std::string& field) {
        settings().write([&](Config2& r) { r.trusted_devices = field; });
    }
    std::string field() { return settings().get_field(&Config2::trusted_devices); }
};

TEST(TrustedDevicesJson, WriterTextIsCompactInMemberOrder) {
    EXPECT_EQ(json({}), "[]");
    // The first device puts the escapes, a negative time and the byte limits 0 and 255 into one
    // text; the second has every text and the identifier empty. The platform literal is split
    // before its c because a hex escape takes in all hex digits that follow, so \xA4c would be
    // read as one character that is too large.
    const TrustedDeviceList list = {TrustedDevice{{0, 255, 16},
                                                  -5,
                                                  "1 2",
                                                  "Ann's \"Mac\"\\\n\t\x01",
                                                  "m\xC3\xA4"
                                                  "c"},
                                    TrustedDevice{{}, 1700000000123, "", "", ""}};
    EXPECT_EQ(json(list),
              "[{\"hwid\":[0,255,16],\"time\":-5,\"id\":\"1 2\",\"name\":\"Ann's "
              "\\\"Mac\\\"\\\\\\n\\t\\u0001\",\"platform\":\"m\xC3\xA4"
              "c\"},"
              "{\"hwid\":[],\"time\":1700000000123,\"id\":\"\",\"name\":\"\",\"platform\":\"\"}]");
    EXPECT_EQ(trusted_devices_from_json(json(list)).value(), list);
    // A name, id or platform that is not UTF-8 makes the whole list fail, instead of being written
    // with a replacement.
    EXPECT_FALSE(trusted_devices_to_json({TrustedDevice{{}, 0, "\xFF", "", ""}}).ok());
}

TEST(TrustedDevicesJson, ReaderAcceptsTheObjectAndArrayForms) {
    const TrustedDevice a{{1, 2}, 7, "i", "n", "p"};
    struct Case {
        std::string text;
        TrustedDeviceList want;
    };
    const std::vector<Case> cases = {
        {" [ ] \n", {}},
        {"[{\"platform\":\"p\",\"name\":\"n\",\"id\":\"i\",\"time\":7,\"hwid\":[1,2]}]", {a}},
        {"[{\"hwid\":[1 , 2],\"x\":{\"y\":[1,{\"z\":null}],\"w\":\"\\u00e4\"},\"time\":7,"
         "\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\",\"more\":[true,false,-1.5e3]}]",
         {a}},
        {"[[[1,2],7,\"i\",\"n\",\"p\"]]", {a}},
        {"[{\"hwid\":\"\\u0001\\u0002\",\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":"
         "\"p\"}]",
         {a}},
        {"[[\"\xC3\xA4\",-9223372036854775808,\"\",\"\\ud83d\\ude00\",\"\\/\"]]",
         {TrustedDevice{{0xC3, 0xA4}, kMin, "", "\xF0\x9F\x98\x80", "/"}}},
        {"[{\"hwid\":[ 1,2 ],\"time\" : 7 ,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]", {a}},
        // A skipped member's value may nest 128 levels.
        {"[{\"deep\":" + nested(128) +
             ",\"hwid\":[1,2],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
         {a}},
    };
    for (const auto& c : cases) {
        auto read = trusted_devices_from_json(c.text);
        ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().text;
        EXPECT_EQ(read.value(), c.want) << c.text;
    }
}

TEST(TrustedDevicesJson, ReaderRefusesTheWholeListForAnyFault) {
    // Accepted by itself in an array at the end of the test, so where a text below combines it
    // with something else, the refusal comes from the addition.
    const std::string good =
        "{\"hwid\":[1],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}";
    // One fault loses the list, even when a readable device stands before it. A repeated member is
    // refused although both values agree, and so is a missing one. Identifier numbers must be
    // whole and lie in 0 to 255, so 256, -1 and 1.0 fail. The time 9223372036854775808 is one more
    // than a signed 64-bit integer holds. Nesting of 129 levels is one more than the reader
    // accepts in a skipped member.
    const std::vector<std::string> texts = {
        "",
        "{}",
        "[1]",
        "[\"x\"]",
        "[" + good + ",null]",
        "[[[1],7,\"i\",\"n\"]]",
        "[[[1],7,\"i\",\"n\",\"p\",\"q\"]]",
        "[[]]",
        "[{\"hwid\":[1],\"time\":7,\"id\":\"i\",\"name\":\"n\"}]",
        "[{\"hwid\":[1],\"hwid\":[1],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[256],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[-1],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1.0],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"time\":9223372036854775808,\"id\":\"i\",\"name\":\"n\",\"platform\":"
        "\"p\"}]",
        "[{\"hwid\":[1],\"time\":7.0,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        // -0 is a float, as in every other JSON text the service reads.
        "[{\"hwid\":[1],\"time\":-0,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[[[1],-0,\"i\",\"n\",\"p\"]]",
        "[{\"hwid\":[1],\"time\":07,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"time\":7,\"id\":1,\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"time\":7,\"id\":\"\\ud83d\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"time\":7,\"id\":\"a\tb\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"time\":7,\"id\":\"\\x\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[" + good + ",]",
        "[" + good + "] x",
        "[" + good,
        "[{\"hwid\":[1],\"deep\":" + std::string(200, '[') + std::string(200, ']') +
            ",\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1],\"deep\":" + nested(129) +
            ",\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        // A string identifier is read as strictly as the other texts.
        "[{\"hwid\":\"a\x01\",\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":\"\\ud800\",\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[01],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1,],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
        "[{\"hwid\":[1 2],\"time\":7,\"id\":\"i\",\"name\":\"n\",\"platform\":\"p\"}]",
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(trusted_devices_from_json(text).ok()) << text;
    }
    EXPECT_TRUE(trusted_devices_from_json("[" + good + "]").ok());
}

TEST(TrustedDevicesExpiry, BoundariesAreComparedWithoutOverflow) {
    struct Case {
        std::int64_t time;
        std::int64_t now;
        bool expired;
    };
    // An entry has expired when its age exceeds the limit; an age equal to the limit is still
    // good. Neither plain form of the check works for every row: adding the limit to a time near
    // kMax overflows, and subtracting kMin from the current time does too. A time in the future
    // counts as not expired.
    const std::vector<Case> cases = {
        {kNow - kTrustedDeviceMaxAgeMs, kNow, false},  // exactly 90 days old
        {kNow - kTrustedDeviceMaxAgeMs - 1, kNow, true},
        {kNow + 1, kNow, false},
        {kMax, kNow, false},  // `time + max age` would overflow
        {kMax - kTrustedDeviceMaxAgeMs + 1, kMax, false},
        {kMin, kNow, true},
        {kMin, 0, true},
        {-kTrustedDeviceMaxAgeMs, 0, false},
        {-kTrustedDeviceMaxAgeMs - 1, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trusted_device_expired(c.time, c.now), c.expired) << c.time << " at " << c.now;
    }
}

TEST_F(TrustedDevicesTest, AnEmptyFieldGivesAnEmptyListAndLeavesTheCacheNotLoaded) {
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{});
    EXPECT_EQ(trusted().get_trusted_devices_json(), "[]");
    // The next read finds this list although the cache was not told of it. It could not if reading
    // the empty field had marked the cache as loaded.
    put_field(sealed(json({device(1, kNow)})));
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{device(1, kNow)});
    EXPECT_EQ(stores(), 0);
}

TEST_F(TrustedDevicesTest, ClearingStoresTheSealedEmptyListAndLoadsTheCache) {
    trusted().set_trusted_devices({});
    // An empty list is stored as sealed "[]", which differs from a field that was left empty: only
    // the former leaves the cache loaded. The comparison relies on sealing giving the same result
    // for the same text.
    EXPECT_EQ(field(), sealed("[]"));
    EXPECT_EQ(file_record().trusted_devices, sealed("[]"));
    put_field(sealed(json({device(1, kNow)})));
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{});  // served from the cache
}

TEST_F(TrustedDevicesTest, ExpiredEntriesAreDroppedAndTheShorterListStoredAtOnce) {
    // The two kept entries sit at the edges, one exactly at the age limit and one at the largest
    // possible time. The entry placed between them is one millisecond past the limit, so dropping
    // it must also keep the order of the rest.
    const TrustedDeviceList kept = {device(1, kNow - kTrustedDeviceMaxAgeMs), device(3, kMax)};
    put_field(sealed(json({kept[0], device(2, kNow - kTrustedDeviceMaxAgeMs - 1), kept[1]})));
    EXPECT_EQ(trusted().get_trusted_devices(), kept);
    // The read itself wrote the shorter list, without any set or remove call.
    EXPECT_EQ(stores(), 1);
    EXPECT_EQ(file_record().trusted_devices, sealed(json(kept)));
    restart();
    EXPECT_EQ(trusted().get_trusted_devices(), kept);
    EXPECT_EQ(stores(), 1);  // nothing expired: not stored again
}

TEST_F(TrustedDevicesTest, ACachedEntryThatAgesIsServedUntilTheNextSet) {
    // After the clock moves on by the limit plus 1 ms, the second device is 1 ms too old. The
    // first was dated 10 ms ahead, so its age is the limit minus 9 ms and it stays.
    trusted().set_trusted_devices({device(1, kNow + 10), device(2, kNow)});
    system.clock_start += std::chrono::milliseconds(kTrustedDeviceMaxAgeMs + 1);
    EXPECT_EQ(trusted().get_trusted_devices().size(), 2u);
    // Removing nothing still stores the list, and expired entries are dropped on that way.
    trusted().remove_trusted_devices({});
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{device(1, kNow + 10)});
}

TEST_F(TrustedDevicesTest, BeforeTheEpochNowIsZero) {
    // With the clock read as -5000 ms, the second device would be younger than the limit and would
    // stay. Taking the current time as 0 makes its age the limit plus 1 ms, so it goes, while the
    // first is exactly at the limit.
    system.clock_start = std::chrono::seconds(-5);
    trusted().set_trusted_devices(
        {device(1, -kTrustedDeviceMaxAgeMs), device(2, -kTrustedDeviceMaxAgeMs - 1)});
    EXPECT_EQ(trusted().get_trusted_devices(),
              TrustedDeviceList{device(1, -kTrustedDeviceMaxAgeMs)});
}

TEST_F(TrustedDevicesTest, RemoveStoresEvenWhenNothingMatches) {
    trusted().set_trusted_devices({device(1, kNow), device(2, kNow), device(3, kNow)});
    const int before = stores();
    // The second identifier is only the first byte of device 1. An identifier has to match as a
    // whole, so no entry is removed, yet the list is stored once more.
    trusted().remove_trusted_devices({Bytes{9, 9}, Bytes{1}});
    EXPECT_EQ(stores(), before + 1);
    EXPECT_EQ(trusted().get_trusted_devices().size(), 3u);
    trusted().remove_trusted_devices({Bytes{2, 2}, Bytes{3, 2}});
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{device(1, kNow)});
    restart();
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{device(1, kNow)});
}

TEST_F(TrustedDevicesTest, AListThatDoesNotReadIsEmptyButLeftStored) {
    // The device array holds four values where five are needed, so the text unseals but does not
    // read as a list.
    const std::string bad = sealed("[[[1],7,\"i\",\"n\"]]");
    put_field(bad);
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{});
    // The unreadable text stays as it was: a read answers with an empty list but does not
    // overwrite what it could not understand.
    EXPECT_EQ(field(), bad);
    EXPECT_EQ(stores(), 0);
}

TEST_F(TrustedDevicesTest, AStringHardwareIdIsWrittenBackAsNumbers) {
    put_field(sealed("[{\"hwid\":\"ab\",\"time\":" + std::to_string(kNow) +
                     ",\"id\":\"\",\"name\":\"\",\"platform\":\"\"}]"));
    // Used here only to force a store. The letters a and b are the bytes 97 and 98, and from then
    // on the list holds the number form.
    trusted().remove_trusted_devices({});
    EXPECT_EQ(store().secrets().decrypt_stored_secret(field()).text,
              "[{\"hwid\":[97,98],\"time\":" + std::to_string(kNow) +
                  ",\"id\":\"\",\"name\":\"\",\"platform\":\"\"}]");
}

TEST_F(TrustedDevicesTest, AListOfExactlyTheSizeLimitIsStoredAndOneByteMoreIsRefused) {
    // The size of the same device with an empty name. Each x adds one byte and needs no escape, so
    // a name of the limit minus this size makes the JSON text exactly as long as the limit.
    const std::size_t overhead = json({device(1, kNow, "")}).size();
    const std::string name(wmx_common::config::kMaxTrustedDevicesJson - overhead, 'x');
    trusted().set_trusted_devices({device(1, kNow, name)});
    ASSERT_EQ(trusted().get_trusted_devices_json().size(),
              wmx_common::config::kMaxTrustedDevicesJson);
    const std::string before = field();
    const int stored = stores();
    // Started after the list that fits has been set, so the only message expected is the one for
    // the refused list.
    ScopedCapture capture;
    trusted().set_trusted_devices({device(1, kNow, name + "x")});
    EXPECT_THAT(capture->messages(), testing::ElementsAre("Trusted devices too large: 1048577"));
    // A refused list changes nothing: the held field, the number of stores and the list served by
    // the cache stay as they were.
    EXPECT_EQ(field(), before);
    EXPECT_EQ(stores(), stored);
    EXPECT_EQ(trusted().get_trusted_devices()[0].name, name);
}

TEST_F(TrustedDevicesTest, ReplacingTheWholeRecordMakesTheCacheReadTheNewList) {
    trusted().set_trusted_devices({device(1, kNow)});
    Config2 c = settings().get();
    c.trusted_devices = sealed(json({device(2, kNow)}));
    // Setting the whole record makes the cache read again, whereas put_field() in the tests above
    // changes the record without that effect.
    settings().set(c);
    EXPECT_EQ(trusted().get_trusted_devices(), TrustedDeviceList{device(2, kNow)});
    // A later change starts from the list another process stored, not the one cached before.
    trusted().remove_trusted_devices({Bytes{9}});
    // The identifier with the single byte 9 matches no device, so the stored text shows which list
    // the removal started from.
    EXPECT_EQ(file_record().trusted_devices, sealed(json({device(2, kNow)})));
}

}  // namespace
