// Fakes for the network-probe tests: a scripted network whose connections answer with given
// frames and record what the probe sent, and helpers that build rendezvous replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "probes/probe_stream.hpp"
#include "support/manual_clock.hpp"
#include "transport/rendezvous_proto/messages.hpp"

namespace probe_test {

namespace asio = boost::asio;
namespace rp = transport::rendezvous_proto;
using tcp = asio::ip::tcp;

// The bytes sit in a filled optional, which is how a reader tells a frame from the empty optional
// of `end_of_stream`.
inline transport::FrameResult frame_of(const rp::RendezvousMessage& message) {
    auto bytes = message.encode();
    return std::optional<std::vector<std::uint8_t>>(
        std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
}

inline transport::FrameResult reply_frame(std::int32_t port,
                                          std::optional<rp::ServerListUpdate> update = {}) {
    rp::RendezvousMessage message;
    message.set(rp::NatProbeReply{port, std::move(update), {}});
    return frame_of(message);
}

inline transport::FrameResult case25_frame() {
    rp::RendezvousMessage message;
    message.set(rp::Case25Message{});
    return frame_of(message);
}

// A successful result holding no frame, so the probe sees an orderly close and not a read error.
inline transport::FrameResult end_of_stream() {
    return std::optional<std::vector<std::uint8_t>>();
}

// What one connect attempt does.
struct Script {
    // When set, the attempt fails with this text, but only after it has used up its script and
    // moved the clock by `takes`.
    std::optional<std::string> connect_error;
    // When set, every send on the connection fails with this text; the message is still recorded
    // in `Call::sent`.
    std::optional<std::string> send_error;
    std::vector<transport::FrameResult> frames;  // then the end of the stream
    std::chrono::nanoseconds takes{0};           // the clock moves by this on connect
};

// What one connect attempt was asked and sent.
struct Call {
    std::string target;
    std::optional<tcp::endpoint> local;
    std::uint64_t timeout_ms = 0;
    std::vector<rp::RendezvousMessage> sent;
    // One entry per read, including reads that find no frame left.
    std::vector<std::uint64_t> read_timeouts;
};

class FakeNetwork {
  public:
    // The clock is not owned and must outlive the network; with null, `Script::takes` has no
    // effect.
    explicit FakeNetwork(test_support::ManualClock* clock = nullptr) : clock_(clock) {}

    // The local address of every connection made without a given one.
    tcp::endpoint first_local{asio::ip::make_address("192.0.2.77"), 40000};
    std::deque<Script> scripts;  // one per attempt, in turn; none left: "connection refused"
    // Entry i belongs to attempt i, failed ones included. Streams find their record by index, so
    // entries must not be removed while a stream is in use.
    std::vector<Call> calls;

    // The returned function holds `this`, as do the streams it opens, so the network must stay in
    // place and outlive them.
    tarnwick::probes::ProbeConnect connect() {
        return
            [this](std::string target, std::optional<tcp::endpoint> local,
                   std::uint64_t timeout_ms) { return open(std::move(target), local, timeout_ms); };
    }

  private:
    class Stream final : public tarnwick::probes::ProbeStream {
      public:
        // Takes an index and not a reference to the `Call`, because a later attempt may grow
        // `calls` and move its elements.
        Stream(FakeNetwork& net, std::size_t index, Script script, tcp::endpoint local)
            : net_(net), index_(index), script_(std::move(script)), local_(local) {}

        asio::awaitable<platform::Status> send_message(
            const rp::RendezvousMessage& message) override {
            net_.calls[index_].sent.push_back(message);
            if (script_.send_error) {
                co_return platform::Error{*script_.send_error};
            }
            co_return platform::Status{};
        }
        asio::awaitable<transport::FrameResult> next_frame_timeout(
            std::uint64_t timeout_ms) override {
            net_.calls[index_].read_timeouts.push_back(timeout_ms);
            // With two scripted frames, reads one and two return them and every later read gives
            // the end of the stream.
            if (next_ >= script_.frames.size()) {
                co_return end_of_stream();
            }
            co_return script_.frames[next_++];
        }
        tcp::endpoint local_addr() const override { return local_; }

      private:
        FakeNetwork& net_;
        std::size_t index_;
        Script script_;
        tcp::endpoint local_;
        std::size_t next_ = 0;
    };

    // Parameters are taken by value because the coroutine body first runs when awaited, after the
    // caller's arguments may be gone.
    asio::awaitable<platform::Result<tarnwick::probes::ProbeStreamPtr>> open(
        std::string target, std::optional<tcp::endpoint> local, std::uint64_t timeout_ms) {
        // Recorded before any outcome is decided, so a refused attempt also shows up in `calls`.
        calls.push_back(Call{std::move(target), local, timeout_ms, {}, {}});
        if (scripts.empty()) {
            co_return platform::Error{"Connection refused (os error 111)"};
        }
        Script script = std::move(scripts.front());
        scripts.pop_front();
        if (clock_) {
            clock_->advance(script.takes);
        }
        if (script.connect_error) {
            co_return platform::Error{*script.connect_error};
        }
        // Nothing is awaited since the push above, so the last entry is still this attempt's own.
        co_return tarnwick::probes::ProbeStreamPtr(std::make_unique<Stream>(
            *this, calls.size() - 1, std::move(script), local.value_or(first_local)));
    }

    test_support::ManualClock* clock_;
};

}  // namespace probe_test
