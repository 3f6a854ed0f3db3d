// Fuzz target for the JSON of the trusted-device list, as it reaches the store sealed in the
// settings record: from the record file that the product's other processes write, or from a
// whole-record set over IPC.
//
// Input layout: one control byte, then the JSON text, which the target seals under the machine
// key. Bit 0 of the control byte: 0 puts the sealed text into the record file of a store that
// then loads it; 1 sets it through a whole-record set on a store whose list was loaded before.
//
// Whatever reads as a list must write back to a text that reads to the same list, and write the
// same text again. The store must hand out that list without the entries older than 90 days
// (none when the text does not read), store the shorter list when it dropped any and leave the
// field alone otherwise, serve the same list from its cache, and remove entries by identifier.
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "fuzz_store.hpp"
#include "wmx_common/config/text_forms.hpp"

namespace {

using fuzz_support::check;
using wmx_common::config::Config2;
using wmx_common::config::trusted_devices_from_json;
using wmx_common::config::trusted_devices_to_json;
using wmx_common::config::TrustedDevice;
using wmx_common::config::TrustedDeviceList;

constexpr std::string_view kUuid = "6B29FC40-CA47-1067-B31D-00DD010662DA";
// The fresh fake clock's reading in whole milliseconds, and the oldest time that is kept.
constexpr std::int64_t kNowMs = 1'700'000'000'123;
constexpr std::int64_t kOldestKept = kNowMs - 7'776'000'000;

std::string sealed_form(std::string_view plain) {
    static const bool ready = sodium_init() >= 0;
    check(ready);
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    std::copy_n(kUuid.begin(), key.size(), key.begin());
    const std::array<unsigned char, crypto_secretbox_NONCEBYTES> nonce{};
    std::vector<unsigned char> box(plain.size() + crypto_secretbox_MACBYTES);
    crypto_secretbox_easy(box.data(), reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce.data(), key.data());
    constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_encoded_len(box.size(), kVariant), '\0');
    sodium_bin2base64(out.data(), out.size(), box.data(), box.size(), kVariant);
    out.pop_back();
    return "00" + out;
}

// A list that reads writes a text that reads to it again and writes the same text.
void check_round_trip(const TrustedDeviceList& list) {
    const auto written = trusted_devices_to_json(list);
    check(written.ok());
    const auto again = trusted_devices_from_json(*written);
    check(again.ok() && *again == list);
    const auto rewritten = trusted_devices_to_json(*again);
    check(rewritten.ok() && *rewritten == *written);
}

// The stored field opens to the JSON text of the list.
void check_field_holds(wmx_common::config::ConfigStore& store, const TrustedDeviceList& list) {
    const auto opened = store.secrets().decrypt_stored_secret(
        store.settings_record().get_field(&Config2::trusted_devices));
    check(opened.decrypted && opened.text == *trusted_devices_to_json(list));
}

void write_record_file(wmx_common::config::ConfigStore& store, const std::string& sealed) {
    const auto path = store.files().file_path("2");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "trusted_devices = \"" << sealed << "\"\n";
    check(out.good());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool through_set = data[0] & 1;
    const std::string_view json(reinterpret_cast<const char*>(data + 1), size - 1);
    // The opener hands the reader its text with invalid UTF-8 replaced.
    const auto parsed = trusted_devices_from_json(wmx_common::config::utf8_lossy(json));
    TrustedDeviceList kept;
    if (parsed.ok()) {
        check_round_trip(*parsed);
        kept = *parsed;
        std::erase_if(kept, [](const TrustedDevice& d) { return d.time < kOldestKept; });
    }

    fuzz_support::FreshStore fresh("trusted");
    fresh.system.set_machine_uuid(std::string(kUuid));
    auto& store = *fresh.store;
    auto& trusted = store.trusted_devices();
    const std::string sealed = sealed_form(json);
    if (through_set) {
        trusted.set_trusted_devices({TrustedDevice{{7}, kNowMs, "1", "n", "p"}});
        check(trusted.get_trusted_devices().size() == 1);
        Config2 record = store.settings_record().get();
        record.trusted_devices = sealed;
        store.settings_record().set(record);
    } else {
        write_record_file(store, sealed);
    }

    const TrustedDeviceList got = trusted.get_trusted_devices();
    check(got == kept);
    if (parsed.ok() && kept.size() < parsed->size()) {
        check_field_holds(store, kept);
    } else {
        check(store.settings_record().get_field(&Config2::trusted_devices) == sealed);
    }
    check(trusted.get_trusted_devices() == got);
    check(trusted.get_trusted_devices_json() == *trusted_devices_to_json(got));

    if (!got.empty()) {
        const auto hwid = got.front().hwid;
        TrustedDeviceList rest = got;
        std::erase_if(rest, [&](const TrustedDevice& d) { return d.hwid == hwid; });
        trusted.remove_trusted_devices({hwid});
        check(trusted.get_trusted_devices() == rest);
        check_field_holds(store, rest);
    }
    return 0;
}
