// A test-only message family shaped like the service's message family, holding just the 14
// variants with nested payloads at their real positions and names; the other 44 variants are
// refused. Whole documents of it exercise the nested readers as the message reader will call
// them: with "t" first (or the array form) through the direct path, with "c" first through
// held content. Used by the unit tests and the nested_payloads fuzz target.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ipc/data/nested_payloads.hpp"
#include "wmx_common/json/tagged.hpp"
#include "wmx_common/json/writer.hpp"

namespace nested_test {

namespace json = wmx_common::json;
namespace ipc = tarnwick::ipc;

using NestedPayload =
    std::variant<ipc::FS, ipc::PrivacyModeStatePayload, ipc::DataKeyboard,
                 ipc::DataKeyboardResponse, ipc::DataMouse, ipc::DataControl,
                 ipc::DataPortableService, ipc::ReadJobInitResult, ipc::FileBlockFromCM,
                 ipc::FileReadDone, ipc::FileReadError, ipc::FileDigestFromCM, ipc::AllFilesResult,
                 ipc::WhiteboardPayload>;

// The message variant position of each alternative of NestedPayload.
inline constexpr std::size_t message_positions[] = {16, 20, 22, 23, 24, 25, 30,
                                                    41, 42, 43, 44, 45, 46, 56};
static_assert(std::size(message_positions) == std::variant_size_v<NestedPayload>);

// Stateless description of the family, passed as a template argument to json::read_message. Two
// numberings meet in it: positions in `variants` (0 to 57) and alternative indexes of
// NestedPayload (0 to 13), with message_positions leading from the second to the first.
struct NestedDataFamily {
    using Value = NestedPayload;
    // Row order is significant, since a row's index is its message position. FS, for example, has
    // to stay at index 16, the first entry of message_positions. Inserting or removing a row
    // shifts every later one.
    static constexpr json::Variant variants[] = {
        {"Login"},
        {"ChatMessage"},
        {"SwitchPermission"},
        {"SystemInfo", json::Payload::optional},
        {"ClickTime"},
        {"MouseMoveTime"},
        {"Authorize", json::Payload::none},
        {"Close", json::Payload::none},
        {"UserSid", json::Payload::optional},
        {"OnlineStatus", json::Payload::optional},
        {"Config"},
        {"Options", json::Payload::optional},
        {"NatType", json::Payload::optional},
        {"ConfirmedKey", json::Payload::optional},
        {"RawMessage"},
        {"Socks", json::Payload::optional},
        {"FS"},
        {"Test", json::Payload::none},
        {"SyncConfig", json::Payload::optional},
        {"ClipboardFileEnabled"},
        {"PrivacyModeState"},
        {"TestRendezvousServer", json::Payload::none},
        {"Keyboard"},
        {"KeyboardResponse"},
        {"Mouse"},
        {"Control"},
        {"Theme"},
        {"Language"},
        {"Empty", json::Payload::none},
        {"Disconnected", json::Payload::none},
        {"DataPortableService"},
        {"SwitchSidesRequest"},
        {"SwitchSidesUuid"},
        {"SwitchSidesBack", json::Payload::none},
        {"UrlLink"},
        {"VoiceCallIncoming", json::Payload::none},
        {"StartVoiceCall", json::Payload::none},
        {"VoiceCallResponse"},
        {"CloseVoiceCall"},
        {"FileTransferLog"},
        {"CmErr"},
        {"ReadJobInitResult"},
        {"FileBlockFromCM"},
        {"FileReadDone"},
        {"FileReadError"},
        {"FileDigestFromCM"},
        {"AllFilesResult"},
        {"CheckHwcodec", json::Payload::none},
        {"VideoConnCount", json::Payload::optional},
        {"WaylandScreencastRestoreToken"},
        {"HwCodecConfig", json::Payload::optional},
        {"RemoveTrustedDevices"},
        {"ClearTrustedDevices", json::Payload::none},
        {"InstallOption", json::Payload::optional},
        {"ControllingSessionCount"},
        {"SocksWs", json::Payload::optional},
        {"Whiteboard"},
        {"ControlPermissionsRemoteModify", json::Payload::optional},
    };
    // Catches a dropped or extra row, but not two rows that changed places.
    static_assert(std::size(variants) == 58);

    template <std::size_t I, class S>
    static platform::Result<NestedPayload> read_alternative(S& source) {
        using T = std::variant_alternative_t<I, NestedPayload>;
        // The tag argument carries the type to read, so that overload resolution can pick the
        // reader for T.
        auto value = ipc::read_payload(source, ipc::PayloadTag<T>{});
        if (!value) {
            return value.take_error();
        }
        return NestedPayload(std::in_place_index<I>, std::move(*value));
    }

    // Turns the run-time `index` into a compile-time alternative by comparing it with each message
    // position in turn. Index 42 matches entry 8, so read_alternative<8> reads a FileBlockFromCM.
    template <class S, std::size_t... I>
    static platform::Result<NestedPayload> read_at(std::size_t index, S& source,
                                                   std::index_sequence<I...>) {
        // The refusal stands unless a position matches. Positions are distinct, so at most one
        // comparison succeeds and `source` is read at most once.
        platform::Result<NestedPayload> result = json::refusal("no nested payload");
        ((message_positions[I] == index ? (void)(result = read_alternative<I>(source)) : (void)0),
         ...);
        return result;
    }

    // `index` is a position in `variants`, not an alternative index of NestedPayload.
    template <json::ValueSource S>
    static platform::Result<NestedPayload> read_payload(std::size_t index, S& source) {
        return read_at(index, source,
                       std::make_index_sequence<std::variant_size_v<NestedPayload>>{});
    }
};

inline platform::Result<NestedPayload> read_document(std::string_view text) {
    return json::read_message<NestedDataFamily>(text);
}

// Inverse of read_document for the nested variants. `payload` must hold a value, as a valueless
// variant has no usable index.
inline std::string write_document(const NestedPayload& payload) {
    std::string out;
    // Two lookups lead to the name: a ReadJobInitResult has alternative index 7, entry 7 of
    // message_positions is 41, and row 41 supplies the name.
    const std::string_view name =
        NestedDataFamily::variants[message_positions[payload.index()]].name;
    json::write_tagged(out, name, [&](std::string& o) {
        // The visit picks the write_payload overload for the held type, which writes to the string
        // handed to the callback.
        std::visit([&](const auto& value) { ipc::write_payload(o, value); }, payload);
    });
    return out;
}

}  // namespace nested_test
