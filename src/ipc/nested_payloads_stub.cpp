// The placeholder writers and readers of the nested payload types: `null` out, refusal in.
#include "ipc/nested_payloads.hpp"

#include "wmx_common/json/writer.hpp"

namespace tarnwick::ipc {

namespace {

// Supplies the writer and the two readers that the header declares for each nested payload type,
// all generated by one macro. Writing ignores the value and appends a JSON null. Reading hands
// back the shared error without touching its source, so no input is consumed and even a null
// written here does not read back.
platform::Error not_supported() {
    return platform::Error{"not supported yet"};
}

}  // namespace

// The tag parameter is unused inside the body but decides which reader is called: both sources are
// shared by all payload types, and C++ cannot overload on the return type alone.
#define TARNWICK_NESTED_PAYLOAD_STUB(T)                                              \
    void write_payload(std::string& out, const T&) {                                 \
        wmx_common::json::write_null(out);                                           \
    }                                                                                \
    platform::Result<T> read_payload(wmx_common::json::TextSource&, PayloadTag<T>) { \
        return not_supported();                                                      \
    }                                                                                \
    platform::Result<T> read_payload(wmx_common::json::HeldSource&, PayloadTag<T>) { \
        return not_supported();                                                      \
    }

TARNWICK_NESTED_PAYLOAD_STUB(FS)
TARNWICK_NESTED_PAYLOAD_STUB(PrivacyModeStatePayload)
TARNWICK_NESTED_PAYLOAD_STUB(DataKeyboard)
TARNWICK_NESTED_PAYLOAD_STUB(DataKeyboardResponse)
TARNWICK_NESTED_PAYLOAD_STUB(DataMouse)
TARNWICK_NESTED_PAYLOAD_STUB(DataControl)
TARNWICK_NESTED_PAYLOAD_STUB(DataPortableService)
TARNWICK_NESTED_PAYLOAD_STUB(ReadJobInitResult)
TARNWICK_NESTED_PAYLOAD_STUB(FileBlockFromCM)
TARNWICK_NESTED_PAYLOAD_STUB(FileReadDone)
TARNWICK_NESTED_PAYLOAD_STUB(FileReadError)
TARNWICK_NESTED_PAYLOAD_STUB(FileDigestFromCM)
TARNWICK_NESTED_PAYLOAD_STUB(AllFilesResult)
TARNWICK_NESTED_PAYLOAD_STUB(WhiteboardPayload)

#undef TARNWICK_NESTED_PAYLOAD_STUB

}  // namespace tarnwick::ipc
