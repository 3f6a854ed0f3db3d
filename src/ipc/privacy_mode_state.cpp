// Reading and writing the payload of the message variant PrivacyModeState: a three-element
// array whose middle element is a `PrivacyModeState` in the tagged object form, so a bare
// name there is refused.
#include "ipc/privacy_mode_state.hpp"

#include "ipc/detail/payload_codec.hpp"
#include "ipc/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace detail {

template <>
struct Describe<PrivacyModeState> {
    static constexpr Shape shape = Shape::tagged;
    static constexpr std::string_view names[] = {"OffSucceeded", "OffByPeer", "OffUnknown"};
};

template <>
struct Describe<PrivacyModeStatePayload> {
    using P = PrivacyModeStatePayload;
    static constexpr Shape shape = Shape::tuple;
    static constexpr auto members = std::tuple{&P::id, &P::state, &P::text};
};

}  // namespace detail

void write_payload(std::string& out, const PrivacyModeStatePayload& value) {
    detail::write_value(out, value);
}

platform::Result<PrivacyModeStatePayload> read_payload(wmx_common::json::TextSource& source,
                                                       PayloadTag<PrivacyModeStatePayload>) {
    return detail::read_as<PrivacyModeStatePayload>(source);
}

platform::Result<PrivacyModeStatePayload> read_payload(wmx_common::json::HeldSource& source,
                                                       PayloadTag<PrivacyModeStatePayload>) {
    return detail::read_as<PrivacyModeStatePayload>(source);
}

}  // namespace tarnwick::ipc
