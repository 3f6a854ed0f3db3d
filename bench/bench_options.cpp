// A layered settings-option lookup (built-in table, override map, stored options under the
// record's lock, default map) against one plain hash-map lookup of the same key with a copy of
// its value, measured in the same run. Keys are taken from each layer, and one no layer holds; the
// last two figures are lookups in a store without a custom client configuration.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/custom_settings.hpp"
#include "support/fake_system.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

namespace {

using tarnwick::common::kGeneralSettingKeys;
using wmx_common::config::Config2;
using wmx_common::config::kBuiltinOptions;
using wmx_common::config::StringMap;

constexpr bool is_builtin(std::string_view key) {
    return std::any_of(kBuiltinOptions.begin(), kBuiltinOptions.end(),
                       [&](const auto& option) { return option.key == key; });
}

// The service's general settings keys, so the maps compare keys as the service's do, less those
// of the built-in table: that layer answers them before any map is searched.
constexpr std::size_t kKeyCount =
    std::count_if(kGeneralSettingKeys.begin(), kGeneralSettingKeys.end(),
                  [](std::string_view key) { return !is_builtin(key); });
constexpr auto kKeys = [] {
    std::array<std::string_view, kKeyCount> keys{};
    std::copy_if(kGeneralSettingKeys.begin(), kGeneralSettingKeys.end(), keys.begin(),
                 [](std::string_view key) { return !is_builtin(key); });
    return keys;
}();
static_assert(kKeyCount > 50, "the slices below leave the last keys in no map");

// The maps take disjoint slices of the keys, at a realistic size: a few enforced values, thirty
// stored options and sixteen defaults; the last keys are in no map.
StringMap slice(std::size_t from, std::size_t to, std::string_view value) {
    // Takes the keys from `from` up to but not including `to`, all with the same value. The second
    // loop condition stops at the end of the table, so slice(34, 60) would give the 18 keys 34 to
    // 51 and not read past it.
    StringMap map;
    for (std::size_t i = from; i < to && i < kKeyCount; ++i) {
        map.emplace(std::string(kKeys[i]), std::string(value));
    }
    return map;
}

// Holds keys 0 to 3. The three slices must not overlap: a key in two of them would be answered by
// whichever layer is asked first, and the merged map of the plain lookup would keep just one of
// its values.
const StringMap kOverrides = slice(0, 4, "N");
// Holds keys 4 to 33, thirty in all.
const StringMap kStored = slice(4, 34, "Y");
// Holds keys 34 to 49, sixteen in all, which leaves 50 and 51 for the missing case.
const StringMap kDefaults = slice(34, 50, "balanced");

enum class Layer { builtin, override_map, stored, default_map, missing };

std::string key_of(Layer layer) {
    switch (layer) {
        case Layer::builtin:
            return "custom-rendezvous-server";
        case Layer::override_map:
            return std::string(kKeys[2]);
        case Layer::stored:
            return std::string(kKeys[20]);
        case Layer::default_map:
            return std::string(kKeys[45]);
        case Layer::missing:
            break;
    }
    return std::string(kKeys.back());
}

// With `custom_config` false the override and default maps stay empty, as they do without a
// custom client configuration.
void layered_lookup(benchmark::State& state, Layer layer, bool custom_config) {
    // Declared first and so destroyed last, which keeps the folder in place for as long as the
    // store exists.
    test_support::TempDir folder;
    test_support::FakeSystem system;
    system.home = folder.path();
    wmx_common::config::ConfigStore store(system, platform::real_file_system());
    if (custom_config) {
        store.settings().override_settings.replace(kOverrides);
        store.settings().default_settings.replace(kDefaults);
    }
    // Only the options differ from a default record. Setting it replaces the whole record, so the
    // stored layer holds just these thirty options, with or without a custom configuration.
    Config2 record;
    record.options = kStored;
    store.settings_record().set(record);
    // Built before the loop, so the timing covers the lookup and not the making of the key.
    const std::string key = key_of(layer);
    for (auto _ : state) {
        // The result is a new string in each pass, so handing over the value counts here as it
        // does in the plain lookup.
        std::string value = store.options().get_option(key);
        benchmark::DoNotOptimize(value);
    }
}

void BM_LayeredLookup(benchmark::State& state, Layer layer) {
    layered_lookup(state, layer, true);
}

// A function of its own so that these figures get their own name in the results. The stored
// options are still filled in; only the two maps around them are empty.
void BM_LayeredLookupWithoutCustomConfig(benchmark::State& state, Layer layer) {
    layered_lookup(state, layer, false);
}

void BM_PlainHashLookup(benchmark::State& state, Layer layer) {
    std::unordered_map<std::string, std::string> map;
    // The list holds pointers, so the maps are not copied just to be walked. insert skips a key
    // that is already there, but the slices are disjoint, so all 50 entries arrive.
    for (const auto* layer_map : {&kOverrides, &kStored, &kDefaults}) {
        map.insert(layer_map->begin(), layer_map->end());
    }
    // Brings the map to 51 entries and makes the built-in case a hit, as the other layers' keys
    // are. Only the missing key is not found.
    map.emplace("custom-rendezvous-server", "");
    const std::string key = key_of(layer);
    for (auto _ : state) {
        const auto it = map.find(key);
        // A hit copies the stored value, while a miss makes an empty string and copies nothing, so
        // the missing case times little more than the search.
        std::string value = it != map.end() ? it->second : std::string();
        benchmark::DoNotOptimize(value);
    }
}

}  // namespace

// The second argument is only turned into text for the name, giving BM_PlainHashLookup/builtin,
// which is why the keyword default can be used further down. The third argument is what selects
// the key. Each plain figure stands directly before its layered counterpart.
BENCHMARK_CAPTURE(BM_PlainHashLookup, builtin, Layer::builtin);
BENCHMARK_CAPTURE(BM_LayeredLookup, builtin, Layer::builtin);
BENCHMARK_CAPTURE(BM_PlainHashLookup, override, Layer::override_map);
BENCHMARK_CAPTURE(BM_LayeredLookup, override, Layer::override_map);
BENCHMARK_CAPTURE(BM_PlainHashLookup, stored, Layer::stored);
BENCHMARK_CAPTURE(BM_LayeredLookup, stored, Layer::stored);
BENCHMARK_CAPTURE(BM_PlainHashLookup, default, Layer::default_map);
BENCHMARK_CAPTURE(BM_LayeredLookup, default, Layer::default_map);
BENCHMARK_CAPTURE(BM_PlainHashLookup, missing, Layer::missing);
BENCHMARK_CAPTURE(BM_LayeredLookup, missing, Layer::missing);
// Compare these two with the stored and missing figures above: the key and the stored options are
// the same, so the difference comes from the filled override and default maps.
BENCHMARK_CAPTURE(BM_LayeredLookupWithoutCustomConfig, stored, Layer::stored);
BENCHMARK_CAPTURE(BM_LayeredLookupWithoutCustomConfig, missing, Layer::missing);
