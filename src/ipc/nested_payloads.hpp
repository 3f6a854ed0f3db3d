// The payload types of the `Data` variants that carry a nested variant family (file jobs,
// keyboard, mouse, display control, portable service, privacy state, file-transfer results,
// whiteboard), with their writers and readers.
//
// This is the placeholder until those families are built: each type is empty, its writer
// writes `null` and its readers refuse every payload, so a `Data` message of one of these
// variants is written but never read. The interface below is the one the families keep.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "wmx_common/json/source.hpp"

namespace tarnwick::ipc {

// Selects the reader of payload type T.
template <class T>
struct PayloadTag {};

#define TARNWICK_NESTED_PAYLOAD(T)                                                         \
    struct T {                                                                             \
        bool operator==(const T&) const = default;                                         \
    };                                                                                     \
    void write_payload(std::string& out, const T& value);                                  \
    platform::Result<T> read_payload(wmx_common::json::TextSource& source, PayloadTag<T>); \
    platform::Result<T> read_payload(wmx_common::json::HeldSource& source, PayloadTag<T>);

TARNWICK_NESTED_PAYLOAD(FS)
TARNWICK_NESTED_PAYLOAD(PrivacyModeStatePayload)
TARNWICK_NESTED_PAYLOAD(DataKeyboard)
TARNWICK_NESTED_PAYLOAD(DataKeyboardResponse)
TARNWICK_NESTED_PAYLOAD(DataMouse)
TARNWICK_NESTED_PAYLOAD(DataControl)
TARNWICK_NESTED_PAYLOAD(DataPortableService)
TARNWICK_NESTED_PAYLOAD(ReadJobInitResult)
TARNWICK_NESTED_PAYLOAD(FileBlockFromCM)
TARNWICK_NESTED_PAYLOAD(FileReadDone)
TARNWICK_NESTED_PAYLOAD(FileReadError)
TARNWICK_NESTED_PAYLOAD(FileDigestFromCM)
TARNWICK_NESTED_PAYLOAD(AllFilesResult)
TARNWICK_NESTED_PAYLOAD(WhiteboardPayload)

#undef TARNWICK_NESTED_PAYLOAD

}  // namespace tarnwick::ipc
