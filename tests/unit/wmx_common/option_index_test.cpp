// The hash indexes beside the option maps: an option map's lookups must answer as its ordered
// entries do after any sequence of changes, also while a writer changes it under readers; the
// stored options' index must follow every change of the record.
#include "wmx_common/config/option_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "settings_test_support.hpp"
#include "wmx_common/config/names.hpp"

namespace {

using wmx_common::config::Config2;
using wmx_common::config::HashedKey;
using wmx_common::config::OptionIndex;
using wmx_common::config::SettingsMap;
using wmx_common::config::StringMap;

std::string numbered(std::string_view prefix, int n) {
    return std::string(prefix) + std::to_string(n);
}

// Every key of the entries is found with its value, and no probe key outside them is found.
void expect_lookups_follow_entries(const SettingsMap& map, const std::vector<std::string>& probes,
                                   const std::string& step) {
    const StringMap entries = map.entries();
    for (const auto& [key, value] : entries) {
        EXPECT_EQ(map.get(key), value) << step << ": " << key;
    }
    for (const auto& key : probes) {
        if (entries.count(key) == 0) {
            EXPECT_EQ(map.get(key), std::nullopt) << step << ": " << key;
            EXPECT_EQ(map.find(HashedKey(key)), nullptr) << step << ": " << key;
        }
    }
}

TEST(SettingsMapIndex, LookupsFollowEveryChange) {
    std::vector<std::string> probes = {"", "k", "K1", "k1 ", "k10x"};
    for (int i = 0; i < 200; ++i) {
        probes.push_back(numbered("k", i));
    }
    SettingsMap map;
    expect_lookups_follow_entries(map, probes, "empty");
    // One by one, so the index grows many times.
    for (int i = 0; i < 150; ++i) {
        map.set(numbered("k", i), numbered("v", i));
    }
    expect_lookups_follow_entries(map, probes, "set one by one");
    for (int i = 0; i < 150; i += 3) {
        map.set(numbered("k", i), i % 2 == 0 ? "" : numbered("w", i));
    }
    map.set("k1", "v1");  // the value it holds already
    expect_lookups_follow_entries(map, probes, "values changed");
    map.replace({{"k7", "r"}, {"k160", ""}, {"", "empty key"}});
    expect_lookups_follow_entries(map, probes, "replaced");
    map.set("k8", "after replace");
    expect_lookups_follow_entries(map, probes, "set after replace");
    map.replace({});
    expect_lookups_follow_entries(map, probes, "replaced by nothing");
    map.set("k9", "9");
    expect_lookups_follow_entries(map, probes, "set after emptied");
}

TEST(SettingsMapIndex, ReadersSeeOnlyValuesThatWereSetWhileAWriterChangesTheMap) {
    constexpr int kKeys = 64;
    constexpr int kRounds = 40;
    SettingsMap map;
    // Every value ever set under "k<i>" starts with "k<i>=".
    auto value_of = [](int key, int round) {
        return numbered("k", key) + "=" + std::to_string(round);
    };
    std::vector<std::thread> readers;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            for (int pass = 0; pass < 300; ++pass) {
                for (int i = 0; i < kKeys; ++i) {
                    const std::string key = numbered("k", i);
                    const auto value = map.get(key);
                    if (value && value->rfind(key + "=", 0) != 0) {
                        ++wrong[t];
                    }
                }
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        if (round % 10 == 9) {
            StringMap fresh;
            for (int i = 0; i < kKeys; i += 2) {
                fresh.emplace(numbered("k", i), value_of(i, round));
            }
            map.replace(std::move(fresh));
            continue;
        }
        for (int i = 0; i < kKeys; ++i) {
            map.set(numbered("k", i), value_of(i, round));
        }
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(OptionIndex, FindsEveryEntryOfTheMapItWasBuiltFrom) {
    StringMap map;
    for (int i = 0; i < 100; ++i) {
        map.emplace(numbered("key-", i), numbered("value-", i));
    }
    OptionIndex index;
    EXPECT_EQ(index.find(HashedKey("key-1")), nullptr);
    index.rebuild(map);
    for (const auto& [key, value] : map) {
        const std::string* found = index.find(HashedKey(key));
        ASSERT_NE(found, nullptr) << key;
        EXPECT_EQ(found, &map.at(key)) << key;
    }
    for (const std::string_view absent : {"", "key-", "key-100", "Key-1", "key-1 "}) {
        EXPECT_EQ(index.find(HashedKey(absent)), nullptr) << absent;
    }
    index.rebuild({});
    EXPECT_EQ(index.find(HashedKey("key-1")), nullptr);
}

class StoredOptionsIndexTest : public test_support::SettingsTest {};

// The stored layer is looked up through the record's index, so each way of changing the record
// must leave the index in step.
TEST_F(StoredOptionsIndexTest, LookupsFollowEveryWayTheRecordChanges) {
    restart();
    EXPECT_EQ(options().get_option("a"), "");
    Config2 record;
    for (int i = 0; i < 40; ++i) {
        record.options.emplace(numbered("s", i), numbered("v", i));
    }
    settings().set(record);
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(options().get_option(numbered("s", i)), numbered("v", i)) << i;
    }
    settings().write([](Config2& r) { r.options.erase("s3"); });
    EXPECT_EQ(options().get_option("s3"), "");
    settings().set_field(&Config2::options, StringMap{{"a", "1"}});
    EXPECT_EQ(options().get_option("a"), "1");
    EXPECT_EQ(options().get_option("s4"), "");
    options().set_option("b", "2");
    EXPECT_EQ(options().get_option("b"), "2");
    options().set_options({{"c", "3"}});
    EXPECT_EQ(options().get_option("c"), "3");
    EXPECT_EQ(options().get_option("a"), "");
}

TEST_F(StoredOptionsIndexTest, AReloadedRecordIsLookedUpThroughItsIndex) {
    restart();
    options().set_option("kept", "yes");
    restart();  // a new store that loads the record from the file
    EXPECT_EQ(options().get_option("kept"), "yes");
}

}  // namespace
