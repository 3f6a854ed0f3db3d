// `Data`, the one message type of the IPC channel: its 58 variants, the writer of a message
// and its reader.
//
// In memory a message is a `std::variant` of one small struct per variant, in the order of the
// variant table, so the variant index is the position of the alternative. Each struct names
// its variant (`variant_name`). A variant without payload is an empty struct; a struct
// variant has its named members; every other variant keeps its payload in `value`, whose type
// says how it is written and read:
//   std::string              a JSON string
//   bool, integers           `true`/`false`, a decimal number within the type's range
//   std::optional<T>         `null` when absent, else T (absent also when "c" is left out)
//   std::pair, std::tuple    an array of exactly that many elements
//   Bytes                    a byte list: an array of integers 0-255
//   std::vector<Bytes>       a list of shared byte buffers: each a byte list or a string
//   StringMap                an object of string members
//   configuration records    their JSON form (wmx_common/config/record_json.hpp)
//   nested payload types     their own writers and readers (nested_payloads.hpp)
//
// On the wire a message is {"t":name,"c":payload}, "c" left out for variants without payload.
// Reading also takes "c" before "t", the array form [name, payload] and a one-member tag
// object {"Close":null}; see wmx_common/json/tagged.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/data/nested_payloads.hpp"
#include "platform/result.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/config/names.hpp"
#include "wmx_common/config/settings_config.hpp"
#include "wmx_common/json/text_source.hpp"

namespace tarnwick::ipc {

using Bytes = std::vector<std::uint8_t>;
using StringMap = wmx_common::config::StringMap;

namespace data {

// A variant without payload.
#define TARNWICK_DATA_UNIT(Name)                                \
    struct Name {                                               \
        static constexpr std::string_view variant_name = #Name; \
        bool operator==(const Name&) const = default;           \
    };

// A variant whose payload is one value of type `Type`.
#define TARNWICK_DATA_VALUE(Name, ...)                          \
    struct Name {                                               \
        static constexpr std::string_view variant_name = #Name; \
        __VA_ARGS__ value{};                                    \
        bool operator==(const Name&) const = default;           \
    };

struct Login {
    static constexpr std::string_view variant_name = "Login";
    std::int32_t id = 0;
    bool is_file_transfer = false;
    bool is_view_camera = false;
    bool is_terminal = false;
    std::string peer_id;
    std::string name;
    std::string avatar;
    bool authorized = false;
    std::string port_forward;
    bool keyboard = false;
    bool clipboard = false;
    bool audio = false;
    bool file = false;
    bool file_transfer_enabled = false;
    bool restart = false;
    bool recording = false;
    bool block_input = false;
    bool from_switch = false;
    bool operator==(const Login&) const = default;
};

struct ChatMessage {
    static constexpr std::string_view variant_name = "ChatMessage";
    std::string text;
    bool operator==(const ChatMessage&) const = default;
};

struct SwitchPermission {
    static constexpr std::string_view variant_name = "SwitchPermission";
    std::string name;
    bool enabled = false;
    bool operator==(const SwitchPermission&) const = default;
};

TARNWICK_DATA_VALUE(SystemInfo, std::optional<std::string>)
TARNWICK_DATA_VALUE(ClickTime, std::int64_t)
TARNWICK_DATA_VALUE(MouseMoveTime, std::int64_t)
TARNWICK_DATA_UNIT(Authorize)
TARNWICK_DATA_UNIT(Close)
TARNWICK_DATA_VALUE(UserSid, std::optional<std::uint32_t>)
TARNWICK_DATA_VALUE(OnlineStatus, std::optional<std::pair<std::int64_t, bool>>)
// The option or setting name, and its value (absent in a request that reads it).
TARNWICK_DATA_VALUE(Config, std::pair<std::string, std::optional<std::string>>)
TARNWICK_DATA_VALUE(Options, std::optional<StringMap>)
TARNWICK_DATA_VALUE(NatType, std::optional<std::int32_t>)
TARNWICK_DATA_VALUE(ConfirmedKey, std::optional<std::pair<Bytes, Bytes>>)
TARNWICK_DATA_VALUE(RawMessage, Bytes)
TARNWICK_DATA_VALUE(Socks, std::optional<wmx_common::config::Socks5Server>)
TARNWICK_DATA_VALUE(FS, ipc::FS)
TARNWICK_DATA_UNIT(Test)
TARNWICK_DATA_VALUE(
    SyncConfig, std::optional<std::pair<wmx_common::config::Config, wmx_common::config::Config2>>)
TARNWICK_DATA_VALUE(ClipboardFileEnabled, bool)
TARNWICK_DATA_VALUE(PrivacyModeState, ipc::PrivacyModeStatePayload)
TARNWICK_DATA_UNIT(TestRendezvousServer)
TARNWICK_DATA_VALUE(Keyboard, ipc::DataKeyboard)
TARNWICK_DATA_VALUE(KeyboardResponse, ipc::DataKeyboardResponse)
TARNWICK_DATA_VALUE(Mouse, ipc::DataMouse)
TARNWICK_DATA_VALUE(Control, ipc::DataControl)
TARNWICK_DATA_VALUE(Theme, std::string)
TARNWICK_DATA_VALUE(Language, std::string)
TARNWICK_DATA_UNIT(Empty)
TARNWICK_DATA_UNIT(Disconnected)
TARNWICK_DATA_VALUE(DataPortableService, ipc::DataPortableService)
TARNWICK_DATA_VALUE(SwitchSidesRequest, std::string)
// A peer id, a switch-sides UUID, and the outcome (absent in a request).
TARNWICK_DATA_VALUE(SwitchSidesUuid, std::tuple<std::string, std::string, std::optional<bool>>)
TARNWICK_DATA_UNIT(SwitchSidesBack)
TARNWICK_DATA_VALUE(UrlLink, std::string)
TARNWICK_DATA_UNIT(VoiceCallIncoming)
TARNWICK_DATA_UNIT(StartVoiceCall)
TARNWICK_DATA_VALUE(VoiceCallResponse, bool)
TARNWICK_DATA_VALUE(CloseVoiceCall, std::string)
TARNWICK_DATA_VALUE(FileTransferLog, std::pair<std::string, std::string>)
TARNWICK_DATA_VALUE(CmErr, std::string)
TARNWICK_DATA_VALUE(ReadJobInitResult, ipc::ReadJobInitResult)
TARNWICK_DATA_VALUE(FileBlockFromCM, ipc::FileBlockFromCM)
TARNWICK_DATA_VALUE(FileReadDone, ipc::FileReadDone)
TARNWICK_DATA_VALUE(FileReadError, ipc::FileReadError)
TARNWICK_DATA_VALUE(FileDigestFromCM, ipc::FileDigestFromCM)
TARNWICK_DATA_VALUE(AllFilesResult, ipc::AllFilesResult)
TARNWICK_DATA_UNIT(CheckHwcodec)
TARNWICK_DATA_VALUE(VideoConnCount, std::optional<std::uint64_t>)
TARNWICK_DATA_VALUE(WaylandScreencastRestoreToken, std::pair<std::string, std::string>)
TARNWICK_DATA_VALUE(HwCodecConfig, std::optional<std::string>)
// Device hardware ids.
TARNWICK_DATA_VALUE(RemoveTrustedDevices, std::vector<Bytes>)
TARNWICK_DATA_UNIT(ClearTrustedDevices)
TARNWICK_DATA_VALUE(InstallOption, std::optional<std::pair<std::string, std::string>>)
TARNWICK_DATA_VALUE(ControllingSessionCount, std::uint64_t)
// The proxy record, and the value of the option "allow-websocket".
TARNWICK_DATA_VALUE(
    SocksWs, std::optional<std::pair<std::optional<wmx_common::config::Socks5Server>, std::string>>)
TARNWICK_DATA_VALUE(Whiteboard, ipc::WhiteboardPayload)
TARNWICK_DATA_VALUE(ControlPermissionsRemoteModify, std::optional<bool>)

#undef TARNWICK_DATA_UNIT
#undef TARNWICK_DATA_VALUE

}  // namespace data

using Data = std::variant<
    data::Login, data::ChatMessage, data::SwitchPermission, data::SystemInfo, data::ClickTime,
    data::MouseMoveTime, data::Authorize, data::Close, data::UserSid, data::OnlineStatus,
    data::Config, data::Options, data::NatType, data::ConfirmedKey, data::RawMessage, data::Socks,
    data::FS, data::Test, data::SyncConfig, data::ClipboardFileEnabled, data::PrivacyModeState,
    data::TestRendezvousServer, data::Keyboard, data::KeyboardResponse, data::Mouse, data::Control,
    data::Theme, data::Language, data::Empty, data::Disconnected, data::DataPortableService,
    data::SwitchSidesRequest, data::SwitchSidesUuid, data::SwitchSidesBack, data::UrlLink,
    data::VoiceCallIncoming, data::StartVoiceCall, data::VoiceCallResponse, data::CloseVoiceCall,
    data::FileTransferLog, data::CmErr, data::ReadJobInitResult, data::FileBlockFromCM,
    data::FileReadDone, data::FileReadError, data::FileDigestFromCM, data::AllFilesResult,
    data::CheckHwcodec, data::VideoConnCount, data::WaylandScreencastRestoreToken,
    data::HwCodecConfig, data::RemoveTrustedDevices, data::ClearTrustedDevices, data::InstallOption,
    data::ControllingSessionCount, data::SocksWs, data::Whiteboard,
    data::ControlPermissionsRemoteModify>;

inline constexpr std::size_t data_variant_count = std::variant_size_v<Data>;
static_assert(data_variant_count == 58);

// The name of variant `index` (below `data_variant_count`), as "t" carries it.
std::string_view data_variant_name(std::size_t index);

// One message as compact JSON text, "t" first. Never fails.
std::string write_data_json(const Data& message);

// One message from the payload of one frame: valid UTF-8, one `Data` document in either form,
// nothing but whitespace after it. A refusal carries a text that stays inside the process.
platform::Result<Data> read_data_json(std::string_view payload);
platform::Result<Data> read_data_json(std::span<const std::uint8_t> payload);

// A variant name as a JSON string at the read position: the index of the variant it names.
platform::Result<std::size_t> read_data_variant_name(wmx_common::json::TextSource& source);

}  // namespace tarnwick::ipc
