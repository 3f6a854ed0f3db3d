// Fuzz target for the reader of a profile upsert request: arbitrary bytes as the request value,
// as the product's other processes send it over IPC. It must not crash, and the texts of a
// request it accepts are valid UTF-8 (escapes such as a lone surrogate must not make them
// otherwise), since the name and id go on into the stored list and the audit log.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "local_access_profiles/records.hpp"
#include "platform/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = tarnwick::local_access_profiles::parse_profile_upsert(text);
    if (request.ok() &&
        !(platform::is_valid_utf8(request->id) && platform::is_valid_utf8(request->name) &&
          platform::is_valid_utf8(request->password))) {
        std::abort();
    }
    return 0;
}
