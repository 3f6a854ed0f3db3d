// The nested payloads of the message family: for each of the 14 variants whose "c" holds a
// value family or a struct of its own, the payload type, its writer and its two readers.
//
//   FS (16)                  FS                        ReadJobInitResult (41)  ReadJobInitResult
//   PrivacyModeState (20)    PrivacyModeStatePayload   FileBlockFromCM (42)    FileBlockFromCM
//   Keyboard (22)            DataKeyboard              FileReadDone (43)       FileReadDone
//   KeyboardResponse (23)    DataKeyboardResponse      FileReadError (44)      FileReadError
//   Mouse (24)               DataMouse                 FileDigestFromCM (45)   FileDigestFromCM
//   Control (25)             DataControl               AllFilesResult (46)     AllFilesResult
//   DataPortableService (30) DataPortableService       Whiteboard (56)         WhiteboardPayload
//
// `write_payload` appends the JSON of "c" and cannot fail. `read_payload` reads exactly the
// value of "c", the source standing at it: over a `TextSource` by the rules of the direct path
// ("t" came first, or the array form), over a `HeldSource` by those of held content ("c" came
// before "t"). Both overloads are one reader, written once over the source.
#pragma once

#include <string>

#include "ipc/data/file_jobs.hpp"
#include "ipc/data/file_results.hpp"
#include "ipc/data/input_keys.hpp"
#include "ipc/data/input_messages.hpp"
#include "ipc/data/portable_service.hpp"
#include "ipc/data/privacy_mode_state.hpp"
#include "ipc/data/whiteboard.hpp"
#include "platform/result.hpp"
#include "wmx_common/json/held_source.hpp"
#include "wmx_common/json/text_source.hpp"

namespace tarnwick::ipc {

// Selects the payload type a `read_payload` overload reads.
template <class T>
struct PayloadTag {};

void write_payload(std::string& out, const FS& value);
platform::Result<FS> read_payload(wmx_common::json::TextSource& source, PayloadTag<FS>);
platform::Result<FS> read_payload(wmx_common::json::HeldSource& source, PayloadTag<FS>);

void write_payload(std::string& out, const PrivacyModeStatePayload& value);
platform::Result<PrivacyModeStatePayload> read_payload(wmx_common::json::TextSource& source,
                                                       PayloadTag<PrivacyModeStatePayload>);
platform::Result<PrivacyModeStatePayload> read_payload(wmx_common::json::HeldSource& source,
                                                       PayloadTag<PrivacyModeStatePayload>);

void write_payload(std::string& out, const DataKeyboard& value);
platform::Result<DataKeyboard> read_payload(wmx_common::json::TextSource& source,
                                            PayloadTag<DataKeyboard>);
platform::Result<DataKeyboard> read_payload(wmx_common::json::HeldSource& source,
                                            PayloadTag<DataKeyboard>);

void write_payload(std::string& out, const DataKeyboardResponse& value);
platform::Result<DataKeyboardResponse> read_payload(wmx_common::json::TextSource& source,
                                                    PayloadTag<DataKeyboardResponse>);
platform::Result<DataKeyboardResponse> read_payload(wmx_common::json::HeldSource& source,
                                                    PayloadTag<DataKeyboardResponse>);

void write_payload(std::string& out, const DataMouse& value);
platform::Result<DataMouse> read_payload(wmx_common::json::TextSource& source,
                                         PayloadTag<DataMouse>);
platform::Result<DataMouse> read_payload(wmx_common::json::HeldSource& source,
                                         PayloadTag<DataMouse>);

void write_payload(std::string& out, const DataControl& value);
platform::Result<DataControl> read_payload(wmx_common::json::TextSource& source,
                                           PayloadTag<DataControl>);
platform::Result<DataControl> read_payload(wmx_common::json::HeldSource& source,
                                           PayloadTag<DataControl>);

void write_payload(std::string& out, const DataPortableService& value);
platform::Result<DataPortableService> read_payload(wmx_common::json::TextSource& source,
                                                   PayloadTag<DataPortableService>);
platform::Result<DataPortableService> read_payload(wmx_common::json::HeldSource& source,
                                                   PayloadTag<DataPortableService>);

void write_payload(std::string& out, const ReadJobInitResult& value);
platform::Result<ReadJobInitResult> read_payload(wmx_common::json::TextSource& source,
                                                 PayloadTag<ReadJobInitResult>);
platform::Result<ReadJobInitResult> read_payload(wmx_common::json::HeldSource& source,
                                                 PayloadTag<ReadJobInitResult>);

void write_payload(std::string& out, const FileBlockFromCM& value);
platform::Result<FileBlockFromCM> read_payload(wmx_common::json::TextSource& source,
                                               PayloadTag<FileBlockFromCM>);
platform::Result<FileBlockFromCM> read_payload(wmx_common::json::HeldSource& source,
                                               PayloadTag<FileBlockFromCM>);

void write_payload(std::string& out, const FileReadDone& value);
platform::Result<FileReadDone> read_payload(wmx_common::json::TextSource& source,
                                            PayloadTag<FileReadDone>);
platform::Result<FileReadDone> read_payload(wmx_common::json::HeldSource& source,
                                            PayloadTag<FileReadDone>);

void write_payload(std::string& out, const FileReadError& value);
platform::Result<FileReadError> read_payload(wmx_common::json::TextSource& source,
                                             PayloadTag<FileReadError>);
platform::Result<FileReadError> read_payload(wmx_common::json::HeldSource& source,
                                             PayloadTag<FileReadError>);

void write_payload(std::string& out, const FileDigestFromCM& value);
platform::Result<FileDigestFromCM> read_payload(wmx_common::json::TextSource& source,
                                                PayloadTag<FileDigestFromCM>);
platform::Result<FileDigestFromCM> read_payload(wmx_common::json::HeldSource& source,
                                                PayloadTag<FileDigestFromCM>);

void write_payload(std::string& out, const AllFilesResult& value);
platform::Result<AllFilesResult> read_payload(wmx_common::json::TextSource& source,
                                              PayloadTag<AllFilesResult>);
platform::Result<AllFilesResult> read_payload(wmx_common::json::HeldSource& source,
                                              PayloadTag<AllFilesResult>);

void write_payload(std::string& out, const WhiteboardPayload& value);
platform::Result<WhiteboardPayload> read_payload(wmx_common::json::TextSource& source,
                                                 PayloadTag<WhiteboardPayload>);
platform::Result<WhiteboardPayload> read_payload(wmx_common::json::HeldSource& source,
                                                 PayloadTag<WhiteboardPayload>);

}  // namespace tarnwick::ipc
