// The layered option lookup: built-in table, override map, stored options, default map; which
// setter calls store and which must not write (counted through the I/O seam).
#include <gtest/gtest.h>

#include "settings_test_support.hpp"
#include "wmx_common/config/builtin_defaults.hpp"

namespace {

using wmx_common::config::Config2;
using wmx_common::config::StringMap;

// The maps a case starts from. Cases fill them by position, as {overrides, stored, defaults}, so
// changing the order of the fields would silently change what the cases mean.
struct Layers {
    StringMap overrides;
    StringMap stored;
    StringMap defaults;
};

// One call of a setter: the layers before it, the call, and what it must leave.
struct SetCase {
    std::string name;
    Layers layers;
    std::string key;
    std::string value;
    StringMap want_stored;
    // The number of stores the call itself may cause; 0 means the setter must notice that nothing
    // changes.
    int want_stores;
    // What the lookup gives after the call. It can differ from the stored value: with an override
    // "o" and a call setting "2", the stored entry goes away and the lookup gives "o".
    std::string want_lookup;
};

class OptionsTest : public test_support::SettingsTest {
  protected:
    // A fresh store whose settings layers hold these maps.
    void start_with(const Layers& layers) {
        // Starting anew keeps the layers of one case from leaking into the next, since a whole
        // table of cases runs within one test.
        restart();
        maps().override_settings.replace(layers.overrides);
        maps().default_settings.replace(layers.defaults);
        Config2 c;
        c.options = layers.stored;
        settings().set(c);
    }
    // The counterpart for the local record. It fills the local override and default maps, then
    // changes and stores the record within a single write callback.
    void start_local_with(const Layers& layers) {
        restart();
        maps().override_local_settings.replace(layers.overrides);
        maps().default_local_settings.replace(layers.defaults);
        store().local_record().write([&](wmx_common::config::LocalConfig& r) {
            r.options = layers.stored;
            store().local_record().store(r);
        });
    }
    StringMap stored_options() { return settings().get_field(&Config2::options); }
    StringMap stored_local_options() {
        return store().local_record().read(
            [](const wmx_common::config::LocalConfig& r) { return r.options; });
    }

    // Runs each case from its own layers and checks four things: the options in memory, the
    // options in the file, the number of stores and the resulting lookup. The file is checked even
    // when no store is expected, so memory and file must agree there too.
    void expect_settings_setter(const std::vector<SetCase>& cases) {
        for (const auto& c : cases) {
            start_with(c.layers);
            // Taken after the layers are set up, so that stores made by the setup are not counted
            // against the setter.
            const int before = stores();
            options().set_option(c.key, c.value);
            EXPECT_EQ(stored_options(), c.want_stored) << c.name;
            EXPECT_EQ(file_record().options, c.want_stored) << c.name;
            EXPECT_EQ(stores() - before, c.want_stores) << c.name;
            EXPECT_EQ(options().get_option(c.key), c.want_lookup) << c.name;
        }
    }
    // Works as the settings version does, but checks the stored options in memory only and not the
    // file.
    void expect_local_setter(const std::vector<SetCase>& cases) {
        for (const auto& c : cases) {
            start_local_with(c.layers);
            const int before = stores();
            options().set_local_option(c.key, c.value);
            EXPECT_EQ(stored_local_options(), c.want_stored) << c.name;
            EXPECT_EQ(stores() - before, c.want_stores) << c.name;
            EXPECT_EQ(options().get_local_option(c.key), c.want_lookup) << c.name;
        }
    }
};

const std::string kServerKey = "Hc3uWq8Ns5Rk0YvLd7Tg2Pb9XmJz4Af6EiOy1lCrKtM=";

TEST_F(OptionsTest, LookupTakesTheFirstLayerThatHoldsTheKey) {
    // Keys sit in several layers at once so that each precedence is decided by a conflict. For
    // example, "ov" is in all three maps and its empty override must win, while "sd" is in the
    // stored and default maps and must give "s".
    const Layers all_layers{
        {{"key", "o"}, {"relay-server", "o"}, {"direct-server", "Y"}, {"ov", ""}, {"both", "o"}},
        {{"custom-rendezvous-server", "s"}, {"ov", "s"}, {"st", ""}, {"both", "s"}, {"sd", "s"}},
        {{"api-server", "d"}, {"ov", "d"}, {"st", "d"}, {"sd", "d"}, {"df", "dv"}}};
    start_with(all_layers);
    struct Case {
        std::string key;
        std::string want;
    };
    // The built-in table comes before even the overrides, and an empty built-in value still counts
    // as held: relay-server is overridden with "o" but gives "". A key that no layer holds also
    // gives "".
    const std::vector<Case> cases = {
        {"key", kServerKey},
        {"api-server", "https://api.corvex.com"},
        {"relay-server", ""},
        {"direct-server", "N"},
        {"custom-rendezvous-server", ""},
        {"ov", ""},  // an empty override hides the stored value and the default
        {"st", ""},  // an empty stored value hides the default
        {"both", "o"},
        {"sd", "s"},
        {"df", "dv"},
        {"none", ""},
        {"Key", ""},  // keys are case-sensitive
    };
    for (const auto& c : cases) {
        EXPECT_EQ(options().get_option(c.key), c.want) << c.key;
    }
    // The same lookups, all under one read lock of the record.
    options().read_settings([&](const wmx_common::config::SettingsView& settings) {
        for (const auto& c : cases) {
            EXPECT_EQ(settings.get_option(c.key), c.want) << c.key;
        }
    });
    // The loop shows that each merged entry agrees with a single lookup, but it cannot notice a
    // key that is absent from the merged map; the count after it does.
    const StringMap all = options().get_options();
    for (const auto& [key, value] : all) {
        EXPECT_EQ(options().get_option(key), value) << key;
    }
    EXPECT_EQ(all.size(), 10u);  // the five built-in keys and ov, st, both, sd, df
}

// A built-in value first takes the place of the given one. The stored entry is then removed if the
// value is empty, equals the default or the key is overridden; otherwise the value is kept. A
// store follows only if the stored map changed. So setting relay-server to "x" becomes setting it
// to "", which removes "old" with one store.
TEST_F(OptionsTest, SetOptionStoresOnlyWhatChangesTheStoredOptions) {
    const std::string url = "https://api.corvex.com";
    // clang-format off
    expect_settings_setter({
        {"new value", {{}, {}, {}}, "a", "1", {{"a", "1"}}, 1, "1"},
        {"same value", {{}, {{"a", "1"}}, {}}, "a", "1", {{"a", "1"}}, 0, "1"},
        {"changed value", {{}, {{"a", "1"}}, {}}, "a", "2", {{"a", "2"}}, 1, "2"},
        {"default value, stored", {{}, {{"a", "1"}}, {{"a", "d"}}}, "a", "d", {}, 1, "d"},
        {"default value, not stored", {{}, {}, {{"a", "d"}}}, "a", "d", {}, 0, "d"},
        {"empty value, stored", {{}, {{"a", "1"}}, {{"a", "d"}}}, "a", "", {}, 1, "d"},
        {"empty value, not stored", {{}, {}, {}}, "a", "", {}, 0, ""},
        {"overridden, stored", {{{"a", "o"}}, {{"a", "1"}}, {}}, "a", "2", {}, 1, "o"},
        {"overridden, not stored", {{{"a", "o"}}, {}, {}}, "a", "2", {}, 0, "o"},
        {"built-in value replaces the given one",
            {{}, {}, {}}, "api-server", "x", {{"api-server", url}}, 1, url},
        {"built-in value equal to the default",
            {{}, {}, {{"api-server", url}}}, "api-server", "x", {}, 0, url},
        {"built-in value overridden",
            {{{"api-server", "o"}}, {}, {}}, "api-server", "x", {}, 0, url},
        {"empty built-in value removes",
            {{}, {{"relay-server", "old"}}, {}}, "relay-server", "x", {}, 1, ""},
    });
    // clang-format on
}

// Replacing the whole map differs from setting one option: "e" stays although its value is empty.
TEST_F(OptionsTest, SetOptionsForcesBuiltInsFiltersAndKeepsEmptyValues) {
    // Of the built-in keys, "key" is filtered out by its override and direct-server because its
    // built-in "N" equals the default here. That leaves three of the five to be stored.
    start_with({{{"o", "x"}, {"key", "x"}}, {}, {{"d", "dv"}, {"direct-server", "N"}}});
    options().set_options({{"a", "1"}, {"e", ""}, {"o", "1"}, {"d", "dv"}, {"relay-server", "r"}});
    // From the call, "o" is dropped as overridden and "d" as equal to its default, and the given
    // relay-server "r" gives way to the empty built-in value.
    const StringMap want = {{"a", "1"},
                            {"e", ""},
                            {"api-server", "https://api.corvex.com"},
                            {"relay-server", ""},
                            {"custom-rendezvous-server", ""}};
    EXPECT_EQ(stored_options(), want);
    EXPECT_EQ(file_record().options, want);
    const int before = stores();
    // This input lacks "o" and relay-server, yet filtering and the built-ins give the same five
    // entries, so there is no write. The comparison must therefore be made on the filtered result,
    // not on the input.
    options().set_options({{"a", "1"}, {"e", ""}, {"d", "dv"}});  // the same once filtered
    EXPECT_EQ(stores(), before);
    options().set_options({});
    EXPECT_EQ(stores(), before + 1);
    EXPECT_EQ(stored_options().size(), 3u);  // api-server, relay-server, custom-rendezvous-server
}

TEST_F(OptionsTest, WithEmptyMapsGetOptionsIsTheStoredOptionsAndTheBuiltIns) {
    // The stale stored "key" must not show through: the expected map takes that key from the
    // built-in table.
    start_with({{}, {{"a", "1"}, {"key", "stale"}}, {}});
    StringMap want = {{"a", "1"}};
    for (const auto& option : wmx_common::config::kBuiltinOptions) {
        want.emplace(option.key, option.value);
    }
    EXPECT_EQ(options().get_options(), want);
}

// The name "key" is built in for the settings options, but here the stored "mine" is returned. The
// other layers keep their order, and an empty stored "s" still hides its default "d".
TEST_F(OptionsTest, LocalOptionsHaveNoBuiltInLayer) {
    start_local_with({{{"o", "ov"}}, {{"s", ""}, {"key", "mine"}}, {{"s", "d"}, {"d", "dv"}}});
    EXPECT_EQ(options().get_local_option("o"), "ov");
    EXPECT_EQ(options().get_local_option("s"), "");
    EXPECT_EQ(options().get_local_option("d"), "dv");
    EXPECT_EQ(options().get_local_option("key"), "mine");
    EXPECT_EQ(options().get_local_option("none"), "");
}

// Unlike the settings setter, an override does not stop the store: the new value is written
// although the lookup still gives "o". For lang, the value "default" is stored as an empty string,
// which then hides a local default such as "en". If the default map itself holds "default", the
// entry is removed instead, so that comparison uses the value as given, before it is turned into
// an empty string.
TEST_F(OptionsTest, SetLocalOptionStoresOnlyWhatChangesTheStoredOptions) {
    // clang-format off
    expect_local_setter({
        {"new value", {{}, {}, {}}, "a", "1", {{"a", "1"}}, 1, "1"},
        {"same value", {{}, {{"a", "1"}}, {}}, "a", "1", {{"a", "1"}}, 0, "1"},
        {"empty value, stored", {{}, {{"a", "1"}}, {}}, "a", "", {}, 1, ""},
        {"empty value, not stored", {{}, {}, {{"a", "d"}}}, "a", "", {}, 0, "d"},
        {"default value", {{}, {{"a", "1"}}, {{"a", "d"}}}, "a", "d", {}, 1, "d"},
        {"overridden", {{{"a", "o"}}, {{"a", "1"}}, {}}, "a", "2", {}, 1, "o"},
        {"lang default hides the local default",
            {{}, {}, {{"lang", "en"}}}, "lang", "default", {{"lang", ""}}, 1, ""},
        {"lang default again still writes",
            {{}, {{"lang", ""}}, {}}, "lang", "default", {{"lang", ""}}, 1, ""},
        {"lang default equal to the local default",
            {{}, {{"lang", "fr"}}, {{"lang", "default"}}}, "lang", "default", {}, 1, "default"},
        {"lang default equal to the local default, not stored",
            {{}, {}, {{"lang", "default"}}}, "lang", "default", {}, 0, "default"},
    });
    // clang-format on
}

}  // namespace
