// Prints one message of every `Data` variant, each with its default payload, as the JSON text
// the service writes: one line per variant, in variant order. The black-box tests send these to
// check which variants the service acts on.
#include <cstdio>
#include <utility>

#include "ipc/data/data.hpp"

namespace {

template <std::size_t... I>
void print_all(std::index_sequence<I...>) {
    using tarnwick::ipc::Data;
    ((std::puts(tarnwick::ipc::write_data_json(Data(std::in_place_index<I>)).c_str())), ...);
}

}  // namespace

int main() {
    print_all(std::make_index_sequence<tarnwick::ipc::data_variant_count>());
    return 0;
}
