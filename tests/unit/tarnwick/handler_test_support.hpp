// The request handler under test: a configuration store on a fake platform in a fresh folder,
// subsystems that record every call, and one IPC connection on a socket pair whose other end
// the test reads the replies from.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio.hpp>

#include "ipc/handler.hpp"
#include "platform/log.hpp"
#include "subsystems.hpp"
#include "support/fake_system.hpp"
#include "support/fault_fs.hpp"
#include "support/io_run.hpp"
#include "support/temp_dir.hpp"
#include "wmx_common/config/config_store.hpp"

namespace handler_test {

namespace asio = boost::asio;
using platform::log::Level;

// Every call the fakes take, in order, as "name argument...".
using Calls = std::vector<std::string>;

class FakeProfiles final : public tarnwick::LocalAccessProfilesApi {
  public:
    explicit FakeProfiles(Calls& calls) : calls_(calls) {}

    platform::Status upsert_result;
    platform::Status delete_result;
    std::string list = "[list]";
    std::string audit = "[audit]";

    platform::Status upsert_local_access_profile(const std::string& document) override {
        calls_.push_back("upsert " + document);
        return upsert_result;
    }
    platform::Status delete_local_access_profile(const std::string& id) override {
        calls_.push_back("delete " + id);
        return delete_result;
    }
    std::string list_local_access_profiles_json() override { return list; }
    std::string local_access_audit_json() override { return audit; }

  private:
    Calls& calls_;
};

// Privacy mode and the key release, recording into one list so that tests see their order. With
// `echo` set, every call is also written to standard error as it happens, for a test whose
// process ends inside the handler.
class FakePrivacyMode final : public tarnwick::PrivacyModeApi, public tarnwick::KeyReleaseApi {
  public:
    explicit FakePrivacyMode(Calls& calls) : calls_(calls) {}

    bool echo = false;

    void fix_key_down_timeout_at_exit() override { record("fix_key_down_timeout_at_exit"); }
    std::optional<platform::Status> turn_off_privacy_mode(std::int32_t conn_id,
                                                          std::uint8_t state) override {
        record(fmt::format("turn_off_privacy_mode {} {}", conn_id, state));
        return platform::Status{};
    }
    void switch_privacy_mode_impl(const std::string& impl_key) override {
        record("switch_privacy_mode_impl " + impl_key);
    }

  private:
    void record(std::string call) {
        if (echo) {
            std::fprintf(stderr, "call: %s\n", call.c_str());
            std::fflush(stderr);
        }
        calls_.push_back(std::move(call));
    }

    Calls& calls_;
};

class FakeTlsCaches final : public tarnwick::TlsCachesApi {
  public:
    explicit FakeTlsCaches(Calls& calls) : calls_(calls) {}
    void reset_tls_caches() override { calls_.push_back("reset_tls_caches"); }

  private:
    Calls& calls_;
};

class FakeProbes final : public tarnwick::NetworkProbesApi {
  public:
    explicit FakeProbes(Calls& calls) : calls_(calls) {}

    void test_rendezvous_server() override { calls_.push_back("test_rendezvous_server"); }
    void test_nat_type() override { calls_.push_back("test_nat_type"); }

  private:
    Calls& calls_;
};

class FakeLocalOptions final : public tarnwick::LocalOptionsApi {
  public:
    explicit FakeLocalOptions(Calls& calls) : calls_(calls) {}

    std::map<std::string, std::string> values;

    std::string get_local_option(const std::string& key) override {
        calls_.push_back("get_local_option " + key);
        const auto found = values.find(key);
        return found == values.end() ? std::string() : found->second;
    }

  private:
    Calls& calls_;
};

struct FakeSubsystems {
    Calls calls;
    FakeProfiles profiles{calls};
    FakePrivacyMode privacy_mode{calls};
    FakeTlsCaches tls_caches{calls};
    FakeProbes probes{calls};
    FakeLocalOptions local_options{calls};
    tarnwick::Subsystems subsystems{profiles,   privacy_mode, privacy_mode,
                                    tls_caches, probes,       local_options};
};

// The payloads of the complete frames in `bytes`; a test fails on bytes left after them.
inline std::vector<std::string> frames_in(std::string_view bytes) {
    std::vector<std::string> frames;
    while (!bytes.empty()) {
        const std::size_t size = (static_cast<unsigned char>(bytes[0]) & 3U) + 1;
        if (bytes.size() < size) {
            ADD_FAILURE() << "a cut frame header";
            break;
        }
        std::uint64_t header = 0;
        for (std::size_t i = 0; i < size; ++i) {
            header |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        }
        const std::size_t length = header >> 2;
        if (bytes.size() - size < length) {
            ADD_FAILURE() << "a cut frame";
            break;
        }
        frames.emplace_back(bytes.substr(size, length));
        bytes.remove_prefix(size + length);
    }
    return frames;
}

class HandlerTest : public ::testing::Test {
  protected:
    HandlerTest() : peer_(ctx_) {
        system.home = temp.path() / "home";
        tarnwick::ipc::Socket ours(ctx_);
        asio::local::connect_pair(ours, peer_);
        connection_.emplace(std::move(ours));
    }

    wmx_common::config::ConfigStore& store() {
        if (!store_) {
            store_ = std::make_unique<wmx_common::config::ConfigStore>(system, fs);
        }
        return *store_;
    }

    // Handles one request to the end; returns the payload of every frame it wrote back (none
    // once the client's end is closed).
    std::vector<std::string> handle(tarnwick::ipc::Data request) {
        test_support::run_until_done(
            ctx_,
            tarnwick::ipc::handle_request(*connection_, std::move(request), store(), *subsystems));
        if (!peer_.is_open()) {
            return {};
        }
        return frames_in(written());
    }
    // As above, for a request given as its JSON text.
    std::vector<std::string> handle(std::string_view json) {
        auto request = tarnwick::ipc::read_data_json(json);
        if (!request) {
            ADD_FAILURE() << "not a request: " << json << ": " << request.error().text;
            return {};
        }
        return handle(std::move(request).value());
    }
    // The one reply to the request; nullopt when none came. More than one fails the test.
    template <class Request>
    std::optional<std::string> reply(Request&& request) {
        auto replies = handle(std::forward<Request>(request));
        EXPECT_LE(replies.size(), 1U);
        if (replies.empty()) {
            return std::nullopt;
        }
        return replies.front();
    }
    // The one reply read back as a message; nullopt when none came or it is no message.
    template <class Request>
    std::optional<tarnwick::ipc::Data> reply_message(Request&& request) {
        auto text = reply(std::forward<Request>(request));
        if (!text) {
            return std::nullopt;
        }
        auto message = tarnwick::ipc::read_data_json(*text);
        EXPECT_TRUE(message.ok()) << *text;
        if (!message) {
            return std::nullopt;
        }
        return std::move(message).value();
    }
    // The handler borrows its request: a spawned one is kept in this frame until it ends.
    static asio::awaitable<void> handle_owned(tarnwick::ipc::IpcConnection& connection,
                                              tarnwick::ipc::Data request,
                                              wmx_common::config::ConfigStore& store,
                                              tarnwick::Subsystems& subsystems) {
        co_await tarnwick::ipc::handle_request(connection, std::move(request), store, subsystems);
    }
    // Starts handling a request beside any already under way, without running the runtime;
    // the flag turns true once the request is handled.
    std::shared_ptr<bool> start(std::string_view json) {
        auto done = std::make_shared<bool>(false);
        auto request = tarnwick::ipc::read_data_json(json);
        if (!request) {
            ADD_FAILURE() << "not a request: " << json;
            return done;
        }
        asio::co_spawn(ctx_,
                       handle_owned(*connection_, std::move(request).value(), store(), *subsystems),
                       [done](std::exception_ptr e) {
                           EXPECT_FALSE(e);
                           *done = true;
                       });
        return done;
    }
    // Runs the runtime until `done()` holds; false when it did not within the bound that keeps a
    // broken test from hanging.
    template <class Done>
    bool run_until(Done done) {
        return test_support::run_until(ctx_, done);
    }
    // The payloads of the frames written back since the last look.
    std::vector<std::string> replies_now() { return frames_in(written()); }

    // Closes the client's end, so that the handler's next write fails.
    void close_client() { peer_.close(); }

    // How many records carry this message, at any level and under any target.
    std::size_t logged(std::string_view message) { return logs->count(message); }
    // The messages logged under the handler's own target.
    std::vector<std::string> handler_lines() {
        std::vector<std::string> lines;
        for (const auto& record : logs->records()) {
            if (record.target == "libtarnwick::ipc") {
                lines.push_back(record.message);
            }
        }
        return lines;
    }

    test_support::TempDir temp;
    test_support::FakeSystem system;
    test_support::FaultFs fs;
    FakeSubsystems fakes;
    // What the handler is given: the fakes, unless a test puts in real subsystems.
    tarnwick::Subsystems* subsystems = &fakes.subsystems;
    platform::log::ScopedCapture logs{Level::debug};

  private:
    // Everything the handler has written to the client so far; the writes are complete when
    // the handler returns, so nothing is waited for.
    std::string written() {
        std::string bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(peer_.native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                EXPECT_TRUE(n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) << errno;
                return bytes;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
    }

    asio::io_context ctx_;
    tarnwick::ipc::Socket peer_;
    std::optional<tarnwick::ipc::IpcConnection> connection_;
    std::unique_ptr<wmx_common::config::ConfigStore> store_;
};

}  // namespace handler_test
