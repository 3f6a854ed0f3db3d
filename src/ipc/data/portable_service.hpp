// The portable-service payload `DataPortableService`, a variant family in the tagged object
// form with nine variants in declaration order. `ConnCount` carries an optional count and may
// leave out its "c"; `Mouse` and `Pointer` carry tuples, written as arrays.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::ipc {

namespace data_portable_service {

struct Ping {
    bool operator==(const Ping&) const = default;
};

struct Pong {
    bool operator==(const Pong&) const = default;
};

struct ConnCount {
    std::optional<std::uint64_t> count;
    bool operator==(const ConnCount&) const = default;
};

// The tuple (byte list, i32, text, u32, bool, bool); its meaning is the peers' business.
struct Mouse {
    std::vector<std::uint8_t> bytes;
    std::int32_t number = 0;
    std::string text;
    std::uint32_t code = 0;
    bool first_flag = false;
    bool second_flag = false;
    bool operator==(const Mouse&) const = default;
};

// The tuple (byte list, i32).
struct Pointer {
    std::vector<std::uint8_t> bytes;
    std::int32_t number = 0;
    bool operator==(const Pointer&) const = default;
};

struct Key {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Key&) const = default;
};

struct RequestStart {
    bool operator==(const RequestStart&) const = default;
};

struct WillClose {
    bool operator==(const WillClose&) const = default;
};

struct CmShowElevation {
    bool show = false;
    bool operator==(const CmShowElevation&) const = default;
};

}  // namespace data_portable_service

struct DataPortableService {
    std::variant<data_portable_service::Ping, data_portable_service::Pong,
                 data_portable_service::ConnCount, data_portable_service::Mouse,
                 data_portable_service::Pointer, data_portable_service::Key,
                 data_portable_service::RequestStart, data_portable_service::WillClose,
                 data_portable_service::CmShowElevation>
        value;
    bool operator==(const DataPortableService&) const = default;
};

}  // namespace tarnwick::ipc
