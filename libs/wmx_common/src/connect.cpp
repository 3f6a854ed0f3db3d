// Connecting to a target (being built: every connect fails for now).
#include "wmx_common/socket_client.hpp"

namespace wmx_common {

boost::asio::awaitable<platform::Result<TransportStream>> connect_to_target(std::string,
                                                                            std::uint64_t,
                                                                            config::ConfigStore&) {
    co_return platform::Error::io(platform::IoKind::other, "connect is not built yet");
}

boost::asio::awaitable<platform::Result<TransportStream>> connect_stream(
    std::string, std::optional<boost::asio::ip::tcp::endpoint>, std::uint64_t,
    config::ConfigStore&) {
    co_return platform::Error::io(platform::IoKind::other, "connect is not built yet");
}

}  // namespace wmx_common
