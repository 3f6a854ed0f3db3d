// The portable TLS client beside raw OpenSSL.
//
// Upload: a handshake plus 1 MiB sent through the portable client's `ByteStream` (configuration
// built beforehand) against a raw blocking OpenSSL client with the same suite and group, both
// talking to the same in-process blocking server on 127.0.0.1, which reads the MiB and answers
// one byte. Configuration: a verifying `make_tls_client_config` against raw OpenSSL loading the
// same PEM texts (the built-in list and the system bundle) into an X509_STORE.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "transport/socket_client.hpp"
#include "transport/tls/verifier.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Client and server must agree on this size. The server counts 1 << 20 = 1048576 decrypted bytes
// before it answers, so a client that sent fewer and then waited for the answer would block along
// with the server. It is also cast to int for the raw client's single write.
constexpr std::size_t kUpload = 1 << 20;
constexpr const char* kSuite = "TLS_AES_128_GCM_SHA256";
constexpr const char* kGroup = "X25519";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

// A self-signed P-256 certificate and key, made in memory.
std::pair<X509*, EVP_PKEY*> make_identity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    // The returned name belongs to the certificate, so the entry added below changes the
    // certificate in place and the name is not freed here.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed. Signing comes last
    // because the signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    // The caller owns both objects and has to free them.
    return {cert, key};
}

// A blocking TLS server on 127.0.0.1 serving one connection after the other until stopped.
class UploadServer {
  public:
    UploadServer() : ctx_(SSL_CTX_new(TLS_server_method())) {
        const auto [cert, key] = make_identity();
        SSL_CTX_use_certificate(ctx_, cert);
        SSL_CTX_use_PrivateKey(ctx_, key);
        // The context took its own references above, so dropping these leaves the certificate and
        // key alive until the context is freed.
        X509_free(cert);
        EVP_PKEY_free(key);
        SSL_CTX_set_ciphersuites(ctx_, kSuite);
        SSL_CTX_set1_groups_list(ctx_, kGroup);
        SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET);
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The port stays zero from the initialiser, so the kernel picks a free one at bind, and
        // `getsockname` reads it back below in network byte order.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once the context, listener and port it works beside are set. The
        // socket already listens by then, so a client may connect before the first accept and
        // waits in the backlog.
        thread_ = std::thread([this] { serve(); });
    }
    ~UploadServer() {
        // The flag is set before the shutdown wakes a blocked accept, so the loop ends whichever
        // check it reaches first. The listener and context are released only after the join, as
        // the thread uses both.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }

  private:
    void serve() {
        std::vector<char> buffer(64 * 1024);
        while (!stopping_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                return;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            // A failed handshake skips the exchange but still reaches the clean-up below, and the
            // loop goes on to the next connection.
            if (SSL_accept(ssl) == 1) {
                std::size_t got = 0;
                // One read yields at most one TLS record, 16 KiB of plaintext, however large the
                // buffer, so a full upload takes at least 64 rounds.
                while (got < kUpload) {
                    const int n = SSL_read(ssl, buffer.data(), int(buffer.size()));
                    if (n <= 0) {
                        break;
                    }
                    got += std::size_t(n);
                }
                // The client's iteration waits for this byte, so its time covers the server
                // decrypting the whole upload and not just the client filling socket buffers.
                SSL_write(ssl, "k", 1);
            }
            // `SSL_set_fd` does not hand over the descriptor, so freeing the session leaves it
            // open and it is closed separately.
            SSL_free(ssl);
            ::close(fd);
        }
    }

    SSL_CTX* ctx_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

UploadServer& server() {
    // Built on first use and shared by both upload benchmarks. The instance is never deleted, so
    // its thread runs until the process ends.
    static auto* instance = new UploadServer();
    return *instance;
}

const std::vector<std::uint8_t>& payload() {
    // Static storage keeps the bytes valid while an asynchronous write that only refers to them is
    // suspended.
    static const std::vector<std::uint8_t> bytes(kUpload, 0x5a);
    return bytes;
}

void set_upload_bytes(benchmark::State& state) {
    // Ten iterations count as 10485760 bytes. The rate derived from this includes each
    // connection's handshake, not just the transfer.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kUpload));
}

// The connector is taken by value, so the coroutine frame holds its own copy across suspensions.
asio::awaitable<bool> portable_upload(tcp::endpoint remote, transport::TlsConnector tls) {
    auto socket = co_await transport::connect_socket_from(
        tcp::endpoint(asio::ip::make_address("0.0.0.0"), 0), remote, 5000);
    if (!socket) {
        co_return false;
    }
    auto stream = co_await transport::tls_client_handshake(
        transport::ByteStream::from_socket(std::move(socket).value()), std::move(tls), "localhost");
    if (!stream) {
        co_return false;
    }
    // `as_tuple` delivers errors as values instead of exceptions, so a failed write still falls
    // through to the read, and the final expression judges both together.
    auto [wec, wrote] = co_await asio::async_write(*stream, asio::buffer(payload()),
                                                   asio::as_tuple(asio::use_awaitable));
    char ack = 0;
    auto [rec, got] = co_await asio::async_read(*stream, asio::buffer(&ack, 1),
                                                asio::as_tuple(asio::use_awaitable));
    co_return !wec && !rec && wrote == kUpload && got == 1;
}

void BM_PortableTlsUpload(benchmark::State& state) {
    auto tls = transport::make_tls_client_config(true);
    if (!tls) {
        state.SkipWithError(tls.error().text.c_str());
        return;
    }
    // Suite and group are pinned once, before any connection is made from this context, to match
    // the server and the raw client.
    SSL_CTX_set_ciphersuites(tls->context->native_handle(), kSuite);
    SSL_CTX_set1_groups_list(tls->context->native_handle(), kGroup);
    const tcp::endpoint remote(asio::ip::make_address("127.0.0.1"), server().port());
    for (auto _ : state) {
        asio::io_context io;
        bool ok = false;
        // If the coroutine throws, the handler receives a value-initialised bool, so `ok` stays
        // false and the exception is reported as a failed upload.
        asio::co_spawn(io, portable_upload(remote, *tls),
                       [&](std::exception_ptr, bool done) { ok = done; });
        io.run();
        if (!ok) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    set_upload_bytes(state);
}
BENCHMARK(BM_PortableTlsUpload)->Unit(benchmark::kMillisecond);

void BM_RawOpenSslUpload(benchmark::State& state) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_ciphersuites(ctx, kSuite);
    SSL_CTX_set1_groups_list(ctx, kGroup);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This call builds the shared server if no earlier benchmark did, which keeps its set-up out
    // of the timed loop.
    address.sin_port = htons(server().port());
    for (auto _ : state) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;  // as the transport sets on every connection
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Each later step runs only while `ok` holds, so a failure skips the rest of the exchange
        // but not the freeing and closing at the end of the iteration.
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_set_tlsext_host_name(ssl, "localhost");
        ok = ok && SSL_connect(ssl) == 1;
        // On a blocking socket without partial writes enabled, success means the whole buffer was
        // taken, so one call suffices for the MiB.
        ok = ok && SSL_write(ssl, payload().data(), int(kUpload)) == int(kUpload);
        char ack = 0;
        ok = ok && SSL_read(ssl, &ack, 1) == 1;
        SSL_free(ssl);
        ::close(fd);
        if (!ok) {
            state.SkipWithError("upload failed");
            // Leaves the loop instead of the function so that the context is still freed.
            break;
        }
    }
    SSL_CTX_free(ctx);
    set_upload_bytes(state);
}
BENCHMARK(BM_RawOpenSslUpload)->Unit(benchmark::kMillisecond);

// A file that cannot be opened gives an empty string, from which `add_pem` adds nothing.
std::string read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The environment is set once, before timing, for the whole process, and is not restored
// afterwards.
void BM_MakeVerifyingConfig(benchmark::State& state) {
    ::setenv("SSL_CERT_FILE", kSystemBundle, 1);
    ::unsetenv("SSL_CERT_DIR");
    for (auto _ : state) {
        auto config = transport::make_tls_client_config(false);
        if (!config) {
            state.SkipWithError(config.error().text.c_str());
            return;
        }
        benchmark::DoNotOptimize(config);
    }
}
BENCHMARK(BM_MakeVerifyingConfig)->Unit(benchmark::kMillisecond);

// The same PEM texts (the system bundle read afresh each time, as the configuration does).
void add_pem(X509_STORE* store, const std::string& text) {
    // The BIO reads `text` in place without copying, so the string must outlive it. A temporary
    // argument does, as it lives until the call's full expression ends.
    BIO* bio = BIO_new_mem_buf(text.data(), int(text.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the local one is released straight after.
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    BIO_free(bio);
}

void BM_RawStoreFromPem(benchmark::State& state) {
    // Read once outside the loop, unlike the system bundle, whose file read is part of each
    // iteration.
    const auto builtin = read_text(CORVEX_BUILTIN_ROOTS_PEM);
    for (auto _ : state) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        X509_STORE* store = X509_STORE_new();
        add_pem(store, builtin);
        add_pem(store, read_text(kSystemBundle));
        // Ownership of the store passes to the context, so `SSL_CTX_free` releases both.
        SSL_CTX_set_cert_store(ctx, store);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // The read that finds no further PEM block ends `add_pem`'s loop by failing and leaves an
        // entry in the thread's error queue, which is emptied here before the next iteration.
        ERR_clear_error();
        SSL_CTX_free(ctx);
    }
}
BENCHMARK(BM_RawStoreFromPem)->Unit(benchmark::kMillisecond);

}  // namespace
