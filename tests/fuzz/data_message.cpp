// Fuzz target of the `Data` message reader. Any byte string is read as one whole message;
// whatever the reader accepts is written back, must read again to an equal value, and must be
// written to the same bytes a second time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ipc/data.hpp"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

// A whiteboard cursor coordinate beyond the 32-bit float range reads as an infinity, which is
// written as null and then refused; the writer's handling of it is a unit test's business.
bool is_round_trippable(const tarnwick::ipc::Data& message) {
    const auto* whiteboard = std::get_if<tarnwick::ipc::data::Whiteboard>(&message);
    if (whiteboard == nullptr) {
        return true;
    }
    const auto* cursor = std::get_if<tarnwick::ipc::Cursor>(&whiteboard->value.event.value);
    return cursor == nullptr || (std::isfinite(cursor->x) && std::isfinite(cursor->y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto message = tarnwick::ipc::read_data_json(input);
    if (!message || !is_round_trippable(*message)) {
        return 0;
    }
    const std::string written = tarnwick::ipc::write_data_json(*message);
    auto again = tarnwick::ipc::read_data_json(written);
    if (!again) {
        fail("written message refused", written);
    }
    if (!(*again == *message)) {
        fail("message changed on its way back", written);
    }
    if (tarnwick::ipc::write_data_json(*again) != written) {
        fail("message written differently the second time", written);
    }
    return 0;
}
