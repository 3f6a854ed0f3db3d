// TLS test peers: the test PKI (made by make_test_pki.py with python3-cryptography in a
// temporary folder; its path comes from the `test_peers` target), the configuration of stunnel
// services that present its certificates and the connections they accepted, and an in-process
// TLS server on 127.0.0.1 that takes connections with one of its certificates,
// records the server name each client sent, and answers every line "ok".
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "support/peer_process.hpp"
#include "support/temp_dir.hpp"

namespace tls_peer {

namespace asio = boost::asio;
using asio::ip::tcp;

// Runs the PKI script into `folder`, with the further leaves "STEM:KIND:HOST" of `leaves`; true
// when it succeeded.
inline bool make_pki(const std::filesystem::path& folder,
                     const std::vector<std::string>& leaves = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", CORVEX_TEST_PKI_SCRIPT, folder.string()};
    argv.insert(argv.end(), leaves.begin(), leaves.end());
    return peer_process::run_program(std::move(argv)) == 0;
}

// A stunnel service: its name, the port it accepts on, the PKI's certificate and key it presents
// (by file stem), the port it forwards to, and extra configuration lines.
struct StunnelService {
    const char* name;
    std::uint16_t port;
    const char* stem;
    std::uint16_t behind;
    const char* extra;
};

// Writes a stunnel configuration to `config` that stays in the foreground, logs to `log` and
// runs every service with the certificates of `pki`; the ports the services accept on.
inline std::vector<std::uint16_t> write_stunnel_config(const std::filesystem::path& config,
                                                       const std::filesystem::path& log,
                                                       const std::filesystem::path& pki,
                                                       std::span<const StunnelService> services) {
    std::ofstream out(config);
    out << "foreground = yes\npid =\ndebug = 5\noutput = " << log.string() << "\n";
    std::vector<std::uint16_t> ports;
    for (const auto& s : services) {
        out << "[" << s.name << "]\naccept = 127.0.0.1:" << s.port
            << "\nconnect = 127.0.0.1:" << s.behind
            << "\ncert = " << (pki / (std::string(s.stem) + ".pem")).string()
            << "\nkey = " << (pki / (std::string(s.stem) + ".key")).string() << "\n"
            << s.extra;
        ports.push_back(s.port);
    }
    return ports;
}

// The command line of stunnel4 with the configuration `config`.
inline std::vector<std::string> stunnel_argv(const std::filesystem::path& config) {
    return {"/usr/bin/stunnel4", config.string()};
}

// The source ports of the connections that the stunnel service `name` accepted so far, in the
// order of its log `log` (which, with a thread per connection, need not be the order of
// accepting).
inline std::vector<std::uint16_t> stunnel_accepted_ports(const std::filesystem::path& log,
                                                         std::string_view name) {
    const auto text = test_support::read_file(log);
    const std::regex accepted("Service \\[" + std::string(name) +
                              "\\] accepted connection from [0-9a-f.:\\[\\]]+:([0-9]+)");
    std::vector<std::uint16_t> ports;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), accepted);
         it != std::sregex_iterator(); ++it) {
        ports.push_back(std::uint16_t(std::stoi((*it)[1].str())));
    }
    return ports;
}

struct ServerOptions {
    std::string stem = "good";    // the certificate and key files of the PKI
    bool tls12_cbc_only = false;  // TLS 1.2 with AES128-SHA alone
};

class Server {
  public:
    Server(asio::io_context& io, const std::filesystem::path& pki, ServerOptions options = {},
           const std::string& address = "127.0.0.1")
        : context_(asio::ssl::context::tls_server),
          acceptor_(io, tcp::endpoint(asio::ip::make_address(address), 0)) {
        context_.use_certificate_chain_file((pki / (options.stem + ".pem")).string());
        context_.use_private_key_file((pki / (options.stem + ".key")).string(),
                                      asio::ssl::context::pem);
        SSL_CTX* ctx = context_.native_handle();
        if (options.tls12_cbc_only) {
            SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
            SSL_CTX_set_security_level(ctx, 0);
            SSL_CTX_set_cipher_list(ctx, "AES128-SHA");
        }
        SSL_CTX_set_tlsext_servername_arg(ctx, this);
        SSL_CTX_set_tlsext_servername_callback(ctx, &Server::on_server_name);
        asio::co_spawn(io, accept_loop(), asio::detached);
    }

    tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }

    // The server name of each handshake, "" where the client sent none.
    std::vector<std::string> server_names;

  private:
    static int on_server_name(SSL* ssl, int*, void* arg) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        static_cast<Server*>(arg)->pending_name_ = name != nullptr ? name : "";
        return SSL_TLSEXT_ERR_OK;
    }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) {
                co_return;
            }
            asio::co_spawn(acceptor_.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        asio::ssl::stream<tcp::socket> stream(std::move(socket), context_);
        pending_name_.clear();
        auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                    asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        server_names.push_back(pending_name_);
        std::string line;
        for (;;) {
            auto [read_ec, count] = co_await asio::async_read_until(
                stream, asio::dynamic_buffer(line), '\n', asio::as_tuple(asio::use_awaitable));
            if (read_ec) {
                co_return;
            }
            line.erase(0, count);
            co_await asio::async_write(stream, asio::buffer("ok\n", 3),
                                       asio::as_tuple(asio::use_awaitable));
        }
    }

    asio::ssl::context context_;
    tcp::acceptor acceptor_;
    std::string pending_name_;
};

}  // namespace tls_peer
