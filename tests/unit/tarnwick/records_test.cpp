// Local access profile records: both JSON forms with their defaults and refusals, the schedule
// rule, the scope defaults, and the exact bytes of the written forms.
#include "local_access_profiles/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tarnwick::local_access_profiles;

// The profile list of one text, or the reader's refusal.
std::string parse_error(const std::string& text) {
    auto parsed = parse_stored_profiles(text);
    return parsed ? "parsed" : parsed.error().text;
}

StoredLocalAccessProfile parse_one(const std::string& object) {
    auto parsed = parse_stored_profiles("[" + object + "]");
    EXPECT_TRUE(parsed.ok()) << object << ": " << (parsed ? "" : parsed.error().text);
    if (!parsed || parsed->size() != 1) {
        return {};
    }
    return parsed->front();
}

const std::string kMinimal =
    R"({"id":"a","name":"b","scope":"view_only","enabled":true,"created_at":5})";

StoredLocalAccessProfile full_profile() {
    StoredLocalAccessProfile p;
    p.id = "id-1";
    p.name = "Desk \"A\"\n\xc3\xa9";
    p.scope = LocalAccessScope::FileTransferOnly;
    LocalAccessPermissions permissions;
    permissions.screen = true;
    permissions.file_download = true;
    permissions.block_input = true;
    p.permissions = permissions;
    p.verifier_hex = "ab";
    p.protected_verifier = "device-secretbox-v1:xyz";
    p.enabled = false;
    p.created_at = -7;
    p.expires_at = 1700000000000;
    p.schedule = LocalAccessSchedule{{1, 2, 7}, 480, 1020};
    return p;
}

TEST(LocalAccessRecords, MinimalObjectTakesTheDefaults) {
    const auto p = parse_one(kMinimal);
    EXPECT_EQ(p.id, "a");
    EXPECT_EQ(p.name, "b");
    EXPECT_EQ(p.scope, LocalAccessScope::ViewOnly);
    EXPECT_FALSE(p.permissions.has_value());
    EXPECT_EQ(p.verifier_hex, "");
    EXPECT_EQ(p.protected_verifier, "");
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.created_at, 5);
    EXPECT_EQ(p.expires_at, 0);
    EXPECT_FALSE(p.schedule.has_value());
}

TEST(LocalAccessRecords, WrittenFormsReadBackEqual) {
    const auto p = full_profile();
    std::string object;
    write_stored_profile(object, p);
    EXPECT_EQ(parse_one(object), p);
    // The array form of the same record, in declaration order, with other members nowhere.
    const std::string array =
        R"(["id-1","Desk \"A\"\n)"
        "\xc3\xa9"
        R"(",{"file_transfer_only":null},[true,false,false,false,true,false,false,false,false,)"
        R"(false,false,true],"ab","device-secretbox-v1:xyz",false,-7,1700000000000,)"
        R"([[1,2,7],480,1020]])";
    EXPECT_EQ(parse_one(array), p);
}

TEST(LocalAccessRecords, ObjectMembersInAnyOrderAndOthersSkipped) {
    const auto p = parse_one(
        R"({"created_at":5,"x":{"deep":[1,{"y":null}]},"enabled":false,"scope":"full_control",)"
        R"("name":"n","schedule":null,"permissions":null,"id":"i","verifier_hex":"00"})");
    EXPECT_EQ(p.id, "i");
    EXPECT_EQ(p.scope, LocalAccessScope::FullControl);
    EXPECT_EQ(p.verifier_hex, "00");
    EXPECT_FALSE(p.permissions || p.schedule);
}

TEST(LocalAccessRecords, ShortArraysTakeDefaultsWhereMembersHaveThem) {
    // Eight values: expires_at and schedule keep their defaults.
    const auto p = parse_one(R"(["a","b","view_only",null,"","",true,5])");
    EXPECT_EQ(p.created_at, 5);
    EXPECT_EQ(p.expires_at, 0);
    // Permissions: missing flags are false.
    const auto q =
        parse_one(R"({"id":"a","name":"b","scope":"view_only","enabled":true,"created_at":5,)"
                  R"("permissions":[true,true]})");
    LocalAccessPermissions two;
    two.screen = true;
    two.keyboard = true;
    EXPECT_EQ(q.permissions, two);
    const auto r =
        parse_one(R"({"id":"a","name":"b","scope":"view_only","enabled":true,"created_at":5,)"
                  R"("permissions":{"camera":true,"other":1}})");
    LocalAccessPermissions camera;
    camera.camera = true;
    EXPECT_EQ(r.permissions, camera);
}

TEST(LocalAccessRecords, Refusals) {
    const std::string head = R"({"id":"a","name":"b","scope":"view_only","enabled":true,)";
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"[" + head + R"("created_at":5,"id":"c"}])", "duplicate field `id`"},
        {"[" + head + "\"x\":1}]", "missing field `created_at`"},
        {R"([{"name":"b","scope":"view_only","enabled":true,"created_at":5}])",
         "missing field `id`"},
        {"[" + head + R"("created_at":5,"permissions":{"screen":true,"screen":true}}])",
         "duplicate field `screen`"},
        {"[" + head + R"("created_at":5,"schedule":{"weekdays":[1],"end_minute":2}}])",
         "missing field `start_minute`"},
        {R"([["a","b","view_only"]])",
         "invalid length 3, expected struct StoredLocalAccessProfile with 10 elements"},
        {R"([["a","b","view_only",null,"","",true]])",
         "invalid length 7, expected struct StoredLocalAccessProfile with 10 elements"},
        {R"([["a","b","view_only",null,"","",true,5,0,null,1]])", "trailing characters"},
        {"[" + head + R"("created_at":5,"schedule":[[1],0]}])",
         "invalid length 2, expected struct LocalAccessSchedule with 3 elements"},
        {"[" + head +
             R"("created_at":5,"permissions":[true,true,true,true,true,true,true,true,true,)"
             "true,true,true,true]}]",
         "trailing characters"},
        {R"(["profile"])", "invalid type: string, expected struct StoredLocalAccessProfile"},
        {"[1,2]", "invalid type: number, expected struct StoredLocalAccessProfile"},
        {"[" + head + R"("created_at":5,"permissions":true}])",
         "invalid type: boolean, expected struct LocalAccessPermissions"},
        {"[" + head + R"("created_at":5,"schedule":"daily"}])",
         "invalid type: string, expected struct LocalAccessSchedule"},
        {"{}", "invalid type, expected a sequence of profiles"},
        {"\"[]\"", "invalid type, expected a sequence of profiles"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << c.text;
    }
}

// Values of the wrong kind, out of range or with a fraction are refused; the texts never repeat
// the value, which in a misplaced slot could be a password.
TEST(LocalAccessRecords, MemberValuesOfTheWrongKindOrRangeAreRefusedWithoutTheirText) {
    const std::string head = R"({"id":"a","name":"b","enabled":true,)";
    const std::string bad[] = {
        head + R"("scope":"Secret-Passw0rd","created_at":5})",
        head + R"("scope":{"view_only":1},"created_at":5})",
        head + R"("scope":{"view_only":null,"full_control":null},"created_at":5})",
        head + R"("scope":"View_Only","created_at":5})",
        head + R"("scope":"view_only","created_at":1.5})",
        head + R"("scope":"view_only","created_at":5e3})",
        head + R"("scope":"view_only","created_at":9223372036854775808})",
        head + R"("scope":"view_only","created_at":"5"})",
        head + R"("scope":"view_only","created_at":5,"expires_at":null})",
        head + R"("scope":"view_only","created_at":5,"verifier_hex":null})",
        R"({"id":"a","name":null,"scope":"view_only","enabled":true,"created_at":5})",
        R"({"id":"a","name":"b","scope":"view_only","enabled":"Y","created_at":5})",
        head + R"("scope":"view_only","created_at":5,"schedule":[[256],0,1]})",
        head + R"("scope":"view_only","created_at":5,"schedule":[[1],-1,1]})",
        head + R"("scope":"view_only","created_at":5,"schedule":[[1],0,65536]})",
        head + R"("scope":"view_only","created_at":5,"permissions":{"audio":1}})",
    };
    for (const auto& object : bad) {
        const auto error = parse_error("[" + object + "]");
        EXPECT_NE(error, "parsed") << object;
        EXPECT_EQ(error.find("Secret"), std::string::npos) << error;
    }
    EXPECT_EQ(parse_error("[" + bad[0] + "]"),
              "unknown variant, expected one of `full_control`, `view_only`, "
              "`file_transfer_only`");
}

TEST(LocalAccessRecords, WholeTextIsOneArrayWithWhiteSpaceAroundIt) {
    EXPECT_EQ(parse_error(" \n\t[]\r "), "parsed");
    EXPECT_NE(parse_error("[] x"), "parsed");
    EXPECT_NE(parse_error("[][]"), "parsed");
    EXPECT_NE(parse_error("[" + kMinimal), "parsed");
    EXPECT_NE(parse_error("[" + kMinimal.substr(0, 20)), "parsed");
    EXPECT_NE(parse_error("[" + kMinimal + ",]"), "parsed");
    // Only space, tab, line feed and carriage return count as JSON white space.
    EXPECT_NE(parse_error("\xc2\xa0[]"), "parsed");
    EXPECT_EQ(parse_error("[\"\xff\"]"), "invalid UTF-8");
    EXPECT_NE(parse_error(std::string(200, '[') + std::string(200, ']')), "parsed");
}

TEST(LocalAccessRecords, ScheduleRule) {
    struct Case {
        std::vector<std::uint8_t> days;
        std::uint16_t start, end;
        const char* error;  // nullptr: valid
    };
    const char* days_error = "Schedule must contain valid weekdays";
    const char* range_error = "Schedule must contain a valid time range";
    const Case cases[] = {
        {{}, 0, 60, days_error},
        {{0}, 0, 60, days_error},
        {{8}, 0, 60, days_error},
        {{1, 9}, 60, 60, days_error},
        {{1}, 60, 60, range_error},
        {{1}, 61, 60, range_error},
        {{1}, 0, 1441, range_error},
        {{1}, 0, 1440, nullptr},
        {{7, 7, 1, 3}, 1439, 1440, nullptr},
    };
    for (const auto& c : cases) {
        const auto status = validate_local_access_schedule({c.days, c.start, c.end});
        if (c.error == nullptr) {
            EXPECT_TRUE(status.ok()) << c.start << "-" << c.end;
        } else {
            EXPECT_EQ(status ? "valid" : status.error().text, c.error) << c.start << "-" << c.end;
        }
    }
}

TEST(LocalAccessRecords, ScopeDefaults) {
    std::string full, view, files;
    write_permissions(full, default_permissions_for_scope(LocalAccessScope::FullControl));
    write_permissions(view, default_permissions_for_scope(LocalAccessScope::ViewOnly));
    write_permissions(files, default_permissions_for_scope(LocalAccessScope::FileTransferOnly));
    EXPECT_EQ(full, R"({"screen":true,"keyboard":true,"clipboard":true,"file_upload":true,)"
                    R"("file_download":true,"terminal":true,"port_forward":true,"audio":true,)"
                    R"("camera":true,"restart":true,"recording":true,"block_input":true})");
    EXPECT_EQ(view, R"({"screen":true,"keyboard":false,"clipboard":false,"file_upload":false,)"
                    R"("file_download":false,"terminal":false,"port_forward":false,"audio":false,)"
                    R"("camera":false,"restart":false,"recording":false,"block_input":false})");
    EXPECT_EQ(files, R"({"screen":false,"keyboard":false,"clipboard":false,"file_upload":true,)"
                     R"("file_download":true,"terminal":false,"port_forward":false,"audio":false,)"
                     R"("camera":false,"restart":false,"recording":false,"block_input":false})");
}

TEST(LocalAccessRecords, WrittenFormsByteForByte) {
    EXPECT_EQ(stored_profiles_json({}), "[]");

    StoredLocalAccessProfile plain;
    plain.id = "p1";
    plain.name = "Name";
    plain.scope = LocalAccessScope::ViewOnly;
    plain.protected_verifier = "device-secretbox-v1:AAAA";
    plain.enabled = true;
    plain.created_at = 1700000000123;
    EXPECT_EQ(stored_profiles_json({plain}),
              R"([{"id":"p1","name":"Name","scope":"view_only","permissions":null,)"
              R"("protected_verifier":"device-secretbox-v1:AAAA","enabled":true,)"
              R"("created_at":1700000000123,"expires_at":0,"schedule":null}])");

    EXPECT_EQ(stored_profiles_json({full_profile(), plain}),
              "[{\"id\":\"id-1\",\"name\":\"Desk \\\"A\\\"\\n\xc3\xa9\","
              R"("scope":"file_transfer_only","permissions":{"screen":true,"keyboard":false,)"
              R"("clipboard":false,"file_upload":false,"file_download":true,"terminal":false,)"
              R"("port_forward":false,"audio":false,"camera":false,"restart":false,)"
              R"("recording":false,"block_input":true},"verifier_hex":"ab",)"
              R"("protected_verifier":"device-secretbox-v1:xyz","enabled":false,)"
              R"("created_at":-7,"expires_at":1700000000000,)"
              R"("schedule":{"weekdays":[1,2,7],"start_minute":480,"end_minute":1020}},)" +
                  stored_profiles_json({plain}).substr(1));
}

TEST(LocalAccessRecords, ViewShowsEffectivePermissionsAndNoVerifier) {
    auto p = full_profile();
    p.permissions.reset();
    p.schedule.reset();
    std::string out;
    write_profile_view(out, profile_view(p));
    EXPECT_EQ(out,
              "{\"id\":\"id-1\",\"name\":\"Desk \\\"A\\\"\\n\xc3\xa9\","
              R"("scope":"file_transfer_only","permissions":{"screen":false,"keyboard":false,)"
              R"("clipboard":false,"file_upload":true,"file_download":true,"terminal":false,)"
              R"("port_forward":false,"audio":false,"camera":false,"restart":false,)"
              R"("recording":false,"block_input":false},"enabled":false,"created_at":-7,)"
              R"("has_password":true,"expires_at":1700000000000,"schedule":null})");
}

}  // namespace
