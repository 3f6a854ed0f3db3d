// The `Data` writer: {"t":name} for a variant without payload, {"t":name,"c":payload} for
// every other, the payload written by the payload codec from the description of the family
// (detail/data_description.hpp).
//
// Apart from the reader, so that each is compiled, and inlined, on its own.
#include "ipc/data/detail/data_description.hpp"

namespace tarnwick::ipc {

std::string write_data_json(const Data& message) {
    std::string out;
    out.reserve(128);
    payload_codec::write_value(out, message);
    return out;
}

}  // namespace tarnwick::ipc
