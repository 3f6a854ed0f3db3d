// Fuzz target for the rendezvous decoder: arbitrary frame bytes. Whatever parses must encode,
// parse back to an equal message and encode again to the same bytes; whatever fails must fail
// as a whole.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "transport/rendezvous_proto/messages.hpp"

using fuzz_support::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using transport::rendezvous_proto::RendezvousMessage;
    auto message = RendezvousMessage::parse({data, size});
    if (!message) {
        check(!message.error().text.empty());
        return 0;
    }
    auto bytes = message->encode();
    check(bytes.ok());
    auto again = RendezvousMessage::parse(bytes.value());
    check(again.ok() && again.value() == message.value());
    auto bytes_again = again->encode();
    check(bytes_again.ok() && bytes_again.value() == bytes.value());
    // Encoding never makes a frame longer than the input it came from, except by the unknown
    // fields and groups it drops or regroups: it cannot grow at all.
    check(bytes->size() <= size);
    return 0;
}
