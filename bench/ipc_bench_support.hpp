// What the IPC benchmarks share: framing, blocking client calls on a Unix socket, and the
// service's IPC server with its real request handler on a thread of its own, serving a socket in
// a temporary folder.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "ipc/handler.hpp"
#include "ipc/server.hpp"
#include "support/temp_dir.hpp"

namespace ipc_bench {

namespace asio = boost::asio;

inline std::string framed(const std::string& payload) {
    const std::uint64_t n = payload.size();
    const std::size_t size = n <= 0x3F ? 1 : n <= 0x3FFF ? 2 : n <= 0x3FFFFF ? 3 : 4;
    std::uint64_t header = (n << 2) | (size - 1);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>((header >> (8 * i)) & 0xFF);
    }
    return bytes + payload;
}

inline sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

inline int connect_to(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto address = address_of(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect failed");
    }
    return fd;
}

inline void write_all(int fd, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("write failed");
        }
        at += static_cast<std::size_t>(n);
    }
}

// A server on its own thread, serving until destroyed.
class Server {
  public:
    virtual ~Server() = default;
    virtual const std::string& path() const = 0;
};

// The service's IPC server with the real request handler and configuration store.
class ServiceServer final : public Server {
  public:
    ServiceServer()
        : path_((folder_.path() / "ipc_bench").string()),
          server_(tarnwick::ipc::ServerPlatform{[this](std::string_view) { return path_; },
                                                platform::real_system(),
                                                platform::real_process_table()},
                  tarnwick::ipc::service_request_handler) {
        // The store is built on first use, under this HOME, which every run of the process
        // shares and which is removed at exit.
        static const test_support::TempDir home("/tmp", "cvx-home");
        ::setenv("HOME", home.path().c_str(), 1);
        thread_ = std::thread([this] {
            asio::co_spawn(ctx_, server_.serve("_bench"), asio::detached);
            ctx_.run();
        });
        while (!std::filesystem::exists(path_ + ".pid")) {
            std::this_thread::yield();
        }
    }
    ~ServiceServer() override {
        ctx_.stop();
        thread_.join();
    }
    const std::string& path() const override { return path_; }

  private:
    test_support::TempDir folder_{"/tmp", "cvx-bench"};
    std::string path_;
    asio::io_context ctx_{1};
    tarnwick::ipc::IpcServer server_;
    std::thread thread_;
};

}  // namespace ipc_bench
