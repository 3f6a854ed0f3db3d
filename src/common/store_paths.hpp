// The configuration store's paths that the service core needs, behind a header of their own:
// the store's headers and the frame codec's each declare a different `wmx_common::Bytes`, so a
// unit that uses connections reaches the store through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarnwick {

// `Config::ipc_path`: the endpoint socket path of a postfix, its folder prepared.
std::string ipc_path(std::string_view postfix);
// `Config::log_path`: the log folder.
std::filesystem::path log_path();

}  // namespace tarnwick
