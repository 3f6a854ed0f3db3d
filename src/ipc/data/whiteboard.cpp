// Reading and writing the whiteboard payload: the pair (text, `CustomEvent`), and the
// `Cursor` record inside it.
#include "ipc/data/whiteboard.hpp"

#include "ipc/data/detail/payload_codec.hpp"
#include "ipc/data/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace payload_codec {

template <>
struct Describe<Cursor>
    : Shaped<Shape::record, &Cursor::x, &Cursor::y, &Cursor::argb, &Cursor::btns, &Cursor::text> {
    static constexpr std::string_view written_tag = "Cursor";
    static constexpr std::string_view names[] = {"x", "y", "argb", "btns", "text"};
};

template <>
struct Describe<CustomEvent> : Shaped<Shape::tagged> {
    static constexpr std::string_view names[] = {"Cursor", "Clear", "Exit"};
};

template <>
struct Describe<WhiteboardPayload>
    : Shaped<Shape::tuple, &WhiteboardPayload::board, &WhiteboardPayload::event> {};

}  // namespace payload_codec

TARNWICK_IPC_NESTED_PAYLOAD(WhiteboardPayload)

}  // namespace tarnwick::ipc
