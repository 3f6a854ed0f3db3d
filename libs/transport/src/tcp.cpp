// Framed TCP transport: the frame reader with its three flags, the sends with their flush and
// back-pressure rule, the time-outs of both, and the direct connect.
//
// Time-outs are built on `with_timeout`, one guarded step at a time. A call fixes its deadline
// when it starts; each read or write it makes is guarded by what is left of it. A step that an
// expired deadline cancels takes no bytes, so an abandoned read leaves the read buffer as it was
// and an abandoned send leaves exactly its unwritten bytes in the write buffer.
#include "transport/tcp.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "address_turns.hpp"
#include "transport/socket_client.hpp"
#include "wmx_common/framed_stream.hpp"

namespace transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using platform::Error;
using platform::IoKind;

// The deadline of one call, or none. Steps made once it has passed are not started, except
// the first step of a call: that one always gets its chance, so a time-out of 0 still takes
// what one attempt without waiting brings.
class StepBudget {
  public:
    static StepBudget unbounded() { return StepBudget(std::nullopt); }
    static StepBudget until(Clock::time_point deadline) { return StepBudget(deadline); }

    bool bounded() const { return deadline_.has_value(); }

    // The milliseconds the next step may take, or nullopt when it must not start.
    std::optional<std::uint64_t> next_step() {
        const auto now = Clock::now();
        const std::uint64_t left =
            *deadline_ <= now
                ? 0
                : std::uint64_t(
                      std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now).count());
        if (left == 0 && started_) {
            return std::nullopt;
        }
        started_ = true;
        return left;
    }

  private:
    explicit StepBudget(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

    std::optional<Clock::time_point> deadline_;
    bool started_ = false;
};

// One read or write into or from `buffer`: its error and byte count, or nullopt when the
// budget ran out first (the step was then cancelled and took nothing).
template <class Buffer, class Start>
asio::awaitable<std::optional<std::pair<error_code, std::size_t>>> guarded_io(Start start,
                                                                              Buffer buffer,
                                                                              StepBudget& budget) {
    if (!budget.bounded()) {
        const auto [ec, count] = co_await start(buffer, asio::as_tuple(asio::use_awaitable));
        co_return std::pair{ec, count};
    }
    const auto allowed = budget.next_step();
    if (!allowed) {
        co_return std::nullopt;
    }
    auto done =
        co_await with_timeout<error_code, std::size_t>(start(buffer, asio::deferred), *allowed);
    if (!done) {
        co_return std::nullopt;
    }
    co_return std::pair{std::get<0>(*done), std::get<1>(*done)};
}

// The stream's own flush under the budget: its error, or nullopt when the budget ran out.
asio::awaitable<std::optional<error_code>> guarded_flush(ByteStream& stream, StepBudget& budget) {
    if (!budget.bounded()) {
        const auto [ec] = co_await stream.async_flush(asio::as_tuple(asio::use_awaitable));
        co_return ec;
    }
    const auto allowed = budget.next_step();
    if (!allowed) {
        co_return std::nullopt;
    }
    auto done = co_await with_timeout<error_code>(stream.async_flush(asio::deferred), *allowed);
    if (!done) {
        co_return std::nullopt;
    }
    co_return std::get<0>(*done);
}

FrameResult end_of_stream() {
    return FrameResult(std::optional<std::vector<std::uint8_t>>());
}

Error write_zero() {
    return Error::io(IoKind::write_zero, "failed to write frame to transport");
}

// What the frame reader's read step brought.
enum class ReadStep { more, end, failed, abandoned };

// A decimal port of 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [at, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || at != end || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

struct HostPort {
    std::string_view host;
    std::string_view port;
};

// `target` split at its last ':'.
std::optional<HostPort> split_at_last_colon(std::string_view target) {
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    return HostPort{target.substr(0, colon), target.substr(colon + 1)};
}

// The target as a literal socket address: an IPv4 address with port, or a bracketed IPv6
// address with port.
std::optional<tcp::endpoint> literal_socket_address(std::string_view target) {
    const auto split = split_at_last_colon(target);
    if (!split) {
        return std::nullopt;
    }
    const auto port = parse_port(split->port);
    if (!port) {
        return std::nullopt;
    }
    error_code ec;
    std::string_view host = split->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        const auto v6 = asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        return ec ? std::nullopt : std::optional(tcp::endpoint(v6, *port));
    }
    const auto v4 = asio::ip::make_address_v4(std::string(host), ec);
    return ec ? std::nullopt : std::optional(tcp::endpoint(v4, *port));
}

Error invalid_socket_address() {
    return Error::io(IoKind::invalid_input, "invalid socket address");
}

// The addresses of `target`: the literal socket address itself, else what the resolver finds
// for the host before the last ':'.
asio::awaitable<platform::Result<std::vector<tcp::endpoint>>> resolve_target(
    std::string_view target, const NameResolver& resolve) {
    if (const auto literal = literal_socket_address(target)) {
        co_return std::vector<tcp::endpoint>{*literal};
    }
    const auto split = split_at_last_colon(target);
    const auto port = split ? parse_port(split->port) : std::nullopt;
    if (!port) {
        co_return invalid_socket_address();
    }
    // No timer covers the look-up: the time-out applies to each connect after it.
    auto found = co_await lookup(resolve, std::string(split->host), *port);
    if (found.error) {
        co_return wmx_common::error_from_asio(found.error);
    }
    co_return std::move(found.addresses);
}

// The local address a socket for `remote` binds: the given one, else the unspecified address of
// the remote's family with port 0.
tcp::endpoint local_for(const std::optional<tcp::endpoint>& local, const tcp::endpoint& remote) {
    if (local) {
        return *local;
    }
    return remote.address().is_v6() ? tcp::endpoint(tcp::v6(), 0) : tcp::endpoint(tcp::v4(), 0);
}

}  // namespace

struct TcpTransport::State {
    State(ByteStream s, Endpoint local)
        : stream(std::move(s)),
          local_addr(local),
          read_buffer(wmx_common::initial_buffer_capacity),
          write_buffer(wmx_common::initial_buffer_capacity) {}

    ByteStream stream;
    Endpoint local_addr;
    wmx_common::BytesCodec codec;
    wmx_common::ByteBuffer read_buffer;
    wmx_common::ByteBuffer write_buffer;
    std::size_t backpressure_boundary = wmx_common::initial_buffer_capacity;
    bool eof = false;
    bool is_readable = false;
    bool has_errored = false;
    std::optional<FrameCipher> cipher;
    std::uint64_t send_timeout_ms = 0;

    asio::awaitable<FrameResult> read_frame(StepBudget budget);
    // Decodes from the read buffer: a frame, the end, an error, or nullopt to read on.
    std::optional<FrameResult> decode_step();
    asio::awaitable<std::pair<ReadStep, Error>> read_step(StepBudget& budget);
    FrameResult finish_frame(wmx_common::Frame frame);

    asio::awaitable<platform::Status> send(wmx_common::SharedBytes frame);
    asio::awaitable<platform::Status> flush(StepBudget& budget);
};

std::optional<FrameResult> TcpTransport::State::decode_step() {
    auto decoded = eof ? codec.decode_eof(read_buffer) : codec.decode(read_buffer);
    if (!decoded) {
        has_errored = true;
        return FrameResult(decoded.take_error());
    }
    if (const auto frame = decoded.value()) {
        return finish_frame(*frame);
    }
    is_readable = false;
    if (eof) {
        // decode_eof reports leftovers as an error, so this is a clean end.
        return end_of_stream();
    }
    return std::nullopt;
}

FrameResult TcpTransport::State::finish_frame(wmx_common::Frame frame) {
    std::vector<std::uint8_t> owned(frame.begin(), frame.end());
    if (cipher) {
        if (auto opened = cipher->decrypt_frame(owned); !opened) {
            return opened.take_error();
        }
    }
    return std::optional(std::move(owned));
}

asio::awaitable<std::pair<ReadStep, Error>> TcpTransport::State::read_step(StepBudget& budget) {
    // Room for at least one byte; the decoder has already reserved room for the payload it
    // awaits, within the codec's bound on room reserved ahead of arrived bytes.
    const auto room = read_buffer.prepare(1);
    const auto start = [this](auto buffer, auto token) {
        return stream.async_read_some(buffer, std::move(token));
    };
    const auto done =
        co_await guarded_io(start, asio::mutable_buffer(room.data(), room.size()), budget);
    if (!done) {
        co_return std::pair{ReadStep::abandoned, Error{}};
    }
    const auto [ec, count] = *done;
    read_buffer.commit(count);
    if (ec && ec != asio::error::eof) {
        has_errored = true;
        co_return std::pair{ReadStep::failed, wmx_common::error_from_asio(ec)};
    }
    if (count == 0) {
        if (eof) {
            co_return std::pair{ReadStep::end, Error{}};
        }
        eof = true;
    } else {
        eof = false;
    }
    is_readable = true;
    co_return std::pair{ReadStep::more, Error{}};
}

asio::awaitable<FrameResult> TcpTransport::State::read_frame(StepBudget budget) {
    for (;;) {
        if (has_errored) {
            is_readable = false;
            has_errored = false;
            co_return end_of_stream();
        }
        if (is_readable) {
            if (auto result = decode_step()) {
                co_return std::move(*result);
            }
        }
        auto [step, error] = co_await read_step(budget);
        switch (step) {
            case ReadStep::more:
                break;
            case ReadStep::failed:
                co_return std::move(error);
            case ReadStep::end:
            case ReadStep::abandoned:
                co_return end_of_stream();
        }
    }
}

asio::awaitable<platform::Status> TcpTransport::State::flush(StepBudget& budget) {
    const auto start = [this](auto buffer, auto token) {
        return stream.async_write_some(buffer, std::move(token));
    };
    while (!write_buffer.empty()) {
        const auto bytes = write_buffer.data();
        const auto done =
            co_await guarded_io(start, asio::const_buffer(bytes.data(), bytes.size()), budget);
        if (!done) {
            co_return deadline_elapsed();
        }
        const auto [ec, count] = *done;
        write_buffer.consume(std::min(count, write_buffer.size()));
        if (ec) {
            co_return wmx_common::error_from_asio(ec);
        }
        if (count == 0) {
            co_return write_zero();
        }
    }
    const auto flushed = co_await guarded_flush(stream, budget);
    if (!flushed) {
        co_return deadline_elapsed();
    }
    if (*flushed) {
        co_return wmx_common::error_from_asio(*flushed);
    }
    co_return platform::Status{};
}

asio::awaitable<platform::Status> TcpTransport::State::send(wmx_common::SharedBytes frame) {
    auto budget = send_timeout_ms == 0 ? StepBudget::unbounded()
                                       : StepBudget::until(step_deadline(send_timeout_ms));
    if (write_buffer.size() >= backpressure_boundary) {
        if (auto flushed = co_await flush(budget); !flushed) {
            co_return flushed;
        }
    }
    if (auto encoded = codec.encode(std::move(frame), write_buffer); !encoded) {
        co_return encoded;
    }
    co_return co_await flush(budget);
}

platform::Status check_sealable_length(std::size_t length) {
    if (length >= wmx_common::frame_length_limit - FrameCipher::kTagBytes) {
        return Error::io(IoKind::invalid_input, "Overflow");
    }
    return {};
}

TcpTransport::TcpTransport(ByteStream stream, Endpoint local_addr)
    : state_(std::make_unique<State>(std::move(stream), local_addr)) {}
TcpTransport::TcpTransport(TcpTransport&&) noexcept = default;
TcpTransport& TcpTransport::operator=(TcpTransport&&) noexcept = default;
TcpTransport::~TcpTransport() = default;

asio::awaitable<platform::Result<TcpTransport>> TcpTransport::connect(std::string target,
                                                                      std::optional<Endpoint> local,
                                                                      std::uint64_t timeout_ms,
                                                                      NameResolver resolve) {
    auto addresses = co_await resolve_target(target, resolve);
    if (!addresses) {
        co_return addresses.take_error();
    }
    co_return co_await connect_addresses(std::move(addresses).value(), std::move(target), local,
                                         timeout_ms);
}

asio::awaitable<platform::Result<TcpTransport>> TcpTransport::connect_addresses(
    std::vector<Endpoint> addresses, std::string target, std::optional<Endpoint> local,
    std::uint64_t timeout_ms) {
    // Bound socket, connect under a full time-out of its own, TCP_NODELAY; a failure of any of
    // them only moves on to the next address, and the errors of the single attempts are not
    // reported.
    const auto connect_one = [&local, timeout_ms](const Endpoint& remote) {
        return connect_socket_from(local_for(local, remote), remote, timeout_ms);
    };
    auto turns = co_await connect_in_turn<Error>(addresses, connect_one, [] { return false; });
    if (!turns.socket) {
        co_return Error::io(IoKind::other, "Failed to connect to " + target);
    }
    error_code ec;
    const auto local_addr = turns.socket->local_endpoint(ec);
    if (ec) {
        co_return wmx_common::error_from_asio(ec);
    }
    co_return TcpTransport(ByteStream::from_socket(std::move(*turns.socket)), local_addr);
}

asio::awaitable<platform::Status> TcpTransport::send_message(
    const rendezvous_proto::RendezvousMessage& message) {
    auto encoded = message.encode();
    if (!encoded) {
        co_return encoded.take_error();
    }
    co_return co_await send_bytes(std::move(encoded).value());
}

asio::awaitable<platform::Status> TcpTransport::send_bytes(std::vector<std::uint8_t> frame) {
    auto& cipher = state_->cipher;
    if (!cipher) {
        co_return co_await send_frame(
            std::make_shared<const std::vector<std::uint8_t>>(std::move(frame)));
    }
    // A sealed frame that cannot be framed must not use up a counter value: the peer would
    // never see that frame, and every later one would open under the wrong nonce.
    if (auto sealable = check_sealable_length(frame.size()); !sealable) {
        co_return sealable;
    }
    auto sealed = cipher->encrypt_frame(frame);
    frame = {};
    co_return co_await send_frame(
        std::make_shared<const std::vector<std::uint8_t>>(std::move(sealed)));
}

asio::awaitable<platform::Status> TcpTransport::send_frame(wmx_common::SharedBytes frame) {
    co_return co_await state_->send(std::move(frame));
}

asio::awaitable<FrameResult> TcpTransport::next_frame() {
    co_return co_await state_->read_frame(StepBudget::unbounded());
}

asio::awaitable<FrameResult> TcpTransport::next_frame_timeout(std::uint64_t timeout_ms) {
    co_return co_await state_->read_frame(StepBudget::until(step_deadline(timeout_ms)));
}

const TcpTransport::Endpoint& TcpTransport::local_addr() const {
    return state_->local_addr;
}

void TcpTransport::set_max_packet_length(std::size_t length) {
    state_->codec.max_packet_length = length;
}

void TcpTransport::set_cipher(FrameCipher cipher) {
    state_->cipher.emplace(std::move(cipher));
}

const FrameCipher* TcpTransport::cipher() const {
    return state_->cipher ? &*state_->cipher : nullptr;
}

void TcpTransport::set_send_timeout(std::uint64_t timeout_ms) {
    state_->send_timeout_ms = timeout_ms;
}

}  // namespace transport
