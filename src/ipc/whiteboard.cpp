// Reading and writing the whiteboard payload: the pair (text, `CustomEvent`), and the
// `Cursor` record inside it.
#include "ipc/whiteboard.hpp"

#include "ipc/detail/payload_codec.hpp"
#include "ipc/nested_payloads.hpp"

namespace tarnwick::ipc {

namespace detail {

// Describes the whiteboard types as compile-time tables, from which the shared codec writes and
// reads them; the functions at the end just hand over to it. In a record, names and member
// pointers pair up by position, so a new field goes into both lists at the same place. The
// specialisations must stay above the functions, since they have to be declared before the codec
// is instantiated with these types.
template <>
struct Describe<Cursor> {
    static constexpr Shape shape = Shape::record;
    static constexpr std::string_view written_tag = "Cursor";
    static constexpr std::string_view names[] = {"x", "y", "argb", "btns", "text"};
    static constexpr auto members =
        std::tuple{&Cursor::x, &Cursor::y, &Cursor::argb, &Cursor::btns, &Cursor::text};
};

template <>
struct Describe<CustomEvent> {
    static constexpr Shape shape = Shape::tagged;
    static constexpr std::string_view names[] = {"Cursor", "Clear", "Exit"};
};

template <>
struct Describe<WhiteboardPayload> {
    using P = WhiteboardPayload;
    static constexpr Shape shape = Shape::tuple;
    // A tuple has no names, so this order alone tells the text from the event.
    static constexpr auto members = std::tuple{&P::board, &P::event};
};

}  // namespace detail

void write_payload(std::string& out, const WhiteboardPayload& value) {
    detail::write_value(out, value);
}

platform::Result<WhiteboardPayload> read_payload(wmx_common::json::TextSource& source,
                                                 PayloadTag<WhiteboardPayload>) {
    return detail::read_as<WhiteboardPayload>(source);
}

platform::Result<WhiteboardPayload> read_payload(wmx_common::json::HeldSource& source,
                                                 PayloadTag<WhiteboardPayload>) {
    return detail::read_as<WhiteboardPayload>(source);
}

}  // namespace tarnwick::ipc
