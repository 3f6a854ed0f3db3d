// Fuzz target for the pid file beside the IPC socket, whose folder every local user can write:
// the bytes are the file's content. The reader must hand back the content when it is UTF-8 and
// the empty text otherwise. The parse must accept exactly an optional "+" followed by one or more
// digits whose value fits in 64 bits, giving that value (std::from_chars is the reference). A pid
// that the service writes over the file must read and parse back to itself.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.hpp"
#include "fuzz_store.hpp"
#include "ipc/pid_file.hpp"
#include "platform/utf8.hpp"

namespace {

using fuzz_support::check;

std::optional<std::uint64_t> reference_parse(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    // from_chars takes a leading "-" for unsigned types as a failure and no "+" at all.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    const std::string path =
        (fuzz_support::FuzzStore::instance().folder / "ipc_service.pid").native();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        check(out.good());
    }
    const auto text = tarnwick::ipc::read_pid_file(path);
    check(text.has_value());
    check(*text == (platform::is_valid_utf8(content) ? content : std::string_view()));

    const auto parsed = tarnwick::ipc::parse_pid_text(content);
    check(parsed == reference_parse(content));

    const auto pid = static_cast<std::uint32_t>(parsed.value_or(size));
    check(tarnwick::ipc::write_pid_file(path, pid).ok());
    const auto written = tarnwick::ipc::read_pid_file(path);
    check(written == std::to_string(pid) && tarnwick::ipc::parse_pid_text(*written) == pid);
    return 0;
}
