// The `Data` reader over held content: the payload of a variant whose "c" came before its "t",
// held until the tag was known. See data_read.cpp for why this is a file of its own.
#include "ipc/data/detail/data_description.hpp"

namespace tarnwick::ipc {

platform::Result<Data> read_held_data_payload(std::size_t index,
                                              wmx_common::json::HeldSource& source) {
    return payload_codec::Family<Data>::read_payload(index, source);
}

}  // namespace tarnwick::ipc
