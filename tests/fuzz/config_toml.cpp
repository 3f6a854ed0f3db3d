// Fuzz target for the device record's file: arbitrary bytes go through the reader of the record
// files; whatever loads is stored into a temporary folder and must read back equal.
#include <cstdint>
#include <string_view>

#include "fuzz_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    fuzz_support::round_trip_record<wmx_common::config::Config>(bytes, "");
    return 0;
}
