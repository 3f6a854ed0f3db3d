// The privacy-mode state that the message variant PrivacyModeState reports, and that
// variant's payload: the triple (i32, `PrivacyModeState`, text), written as a three-element
// array whose middle element is the state in the tagged object form ({"t":"OffByPeer"}).
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick::ipc {

// Three variants, none with payload, in declaration order.
enum class PrivacyModeState : std::uint8_t {
    OffSucceeded,
    OffByPeer,
    OffUnknown,
};

struct PrivacyModeStatePayload {
    std::int32_t id = 0;
    PrivacyModeState state = PrivacyModeState::OffSucceeded;
    std::string text;
    bool operator==(const PrivacyModeStatePayload&) const = default;
};

}  // namespace tarnwick::ipc
