// Reading and writing the payload of the message variant PrivacyModeState: a three-element
// array whose middle element is a `PrivacyModeState` in the tagged object form, so a bare
// name there is refused.
#include "ipc/data/privacy_mode_state.hpp"

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

template <>
struct Describe<PrivacyModeState> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"OffSucceeded", "OffByPeer", "OffUnknown"};
};

template <>
struct Describe<PrivacyModeStatePayload>
    : Shaped<Shape::tuple, &PrivacyModeStatePayload::id, &PrivacyModeStatePayload::state,
             &PrivacyModeStatePayload::text> {};

}  // namespace payload_codec

TARNWICK_IPC_NESTED_PAYLOAD(PrivacyModeStatePayload)

}  // namespace tarnwick::ipc
