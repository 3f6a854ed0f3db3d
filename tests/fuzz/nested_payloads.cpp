// Fuzz target of the nested payload readers. Any byte string is read as a whole message of the
// test family that holds the 14 nested payloads at their message positions, so both tag orders
// of every level reach the readers over both sources. Whatever is accepted is written back and
// must read again to an equal value, and writing that value once more must give the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/nested_data_family.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// A cursor coordinate beyond the 32-bit float range reads as an infinity, which is written as
// null and then refused; the writer's handling of it is a unit test's business.
bool is_round_trippable(const nested_test::NestedPayload& payload) {
    const auto* whiteboard = std::get_if<tarnwick::ipc::WhiteboardPayload>(&payload);
    if (whiteboard == nullptr) {
        return true;
    }
    const auto* cursor = std::get_if<tarnwick::ipc::Cursor>(&whiteboard->event.value);
    return cursor == nullptr || (std::isfinite(cursor->x) && std::isfinite(cursor->y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto payload = nested_test::read_document(input);
    if (!payload || !is_round_trippable(*payload)) {
        return 0;
    }
    const std::string written = nested_test::write_document(*payload);
    auto again = nested_test::read_document(written);
    if (!again) {
        fail("written message refused", written);
    }
    if (!(*again == *payload)) {
        fail("message changed on its way back", written);
    }
    if (nested_test::write_document(*again) != written) {
        fail("message written differently the second time", written);
    }
    return 0;
}
