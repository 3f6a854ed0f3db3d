// The frame codec and its byte buffer: header choice, frame encoding, incremental decoding.
#include "wmx_common/bytes_codec.hpp"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace wmx_common {

namespace {

using platform::Error;
using platform::IoKind;

std::optional<Frame> no_frame() {
    return std::nullopt;
}

Error overflow() {
    return Error::io(IoKind::invalid_input, "Overflow");
}

}  // namespace

// The allocation waits for the first write: a connection that ends before it reads or sends
// costs no buffer memory, and a burst of them does not spread buffers over the heap.
ByteBuffer::ByteBuffer(std::size_t capacity) : first_capacity_(capacity) {}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      first_capacity_(other.first_capacity_) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    first_capacity_ = other.first_capacity_;
    return *this;
}

void ByteBuffer::make_room(std::size_t additional) {
    // An empty buffer gives back what a large frame made it grow to: a connection that stays
    // open after one keeps only its working size. Done here, on the next write, because a frame
    // taken off the front stays valid until then.
    if (empty() && capacity_ > initial_buffer_capacity) {
        shrink_to(std::max(additional, initial_buffer_capacity));
    }
    if (capacity_ - end_ >= additional) {
        return;
    }
    if (!storage_) {
        grow(std::max(additional, first_capacity_));
        return;
    }
    // Moving the buffered bytes down is cheap when no more of them remain than were consumed,
    // and always cheaper than growing when it alone makes the room.
    if (begin_ > 0 && (begin_ >= size() || capacity_ - size() >= additional)) {
        compact();
        if (capacity_ - end_ >= additional) {
            return;
        }
    }
    if (additional > std::numeric_limits<std::size_t>::max() - end_) {
        throw std::bad_alloc();
    }
    grow(end_ + additional);
}

void ByteBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    reserve(bytes.size());
    std::memcpy(storage_.get() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

void ByteBuffer::compact() {
    const std::size_t count = size();
    std::memmove(storage_.get(), storage_.get() + begin_, count);
    begin_ = 0;
    end_ = count;
}

void ByteBuffer::shrink_to(std::size_t target) {
    if (target >= capacity_) {
        return;
    }
    // Nothing is buffered, so nothing needs copying; a shrink that fails keeps the old block.
    if (auto* smaller = static_cast<std::uint8_t*>(std::realloc(storage_.get(), target))) {
        (void)storage_.release();
        storage_.reset(smaller);
        capacity_ = target;
    }
    begin_ = end_ = 0;
}

void ByteBuffer::grow(std::size_t needed) {
    // Doubling keeps appends amortised; the slack it adds is capped so that the allocation never
    // runs more than max_reserve_ahead past what is stored (or asked for).
    const std::size_t target = std::max(needed, std::min(capacity_ * 2, end_ + max_reserve_ahead));
    // realloc can extend large blocks in place or by remapping pages, without copying them.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(storage_.get(), target));
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    (void)storage_.release();
    storage_.reset(grown);
    capacity_ = target;
}

platform::Result<FrameHeader> header_for_length(std::size_t length) {
    if (length >= frame_length_limit) {
        return overflow();
    }
    FrameHeader header;
    header.size = detail::header_size_for(length);
    detail::write_header(header.bytes.data(), detail::header_value_for(length, header.size),
                         header.size);
    return header;
}

platform::Status BytesCodec::encode_other(std::span<const std::uint8_t> payload,
                                          ByteBuffer& out) const {
    if (raw) {
        out.append(payload);
        return {};
    }
    return overflow();
}

platform::Status BytesCodec::encode(SharedBytes payload, ByteBuffer& out) const {
    // Held in a local so that the payload is released by the time the call returns.
    const SharedBytes owned = std::move(payload);
    if (!owned) {
        return encode(std::span<const std::uint8_t>{}, out);
    }
    return encode(std::span<const std::uint8_t>{*owned}, out);
}

DecodeResult BytesCodec::decode_other(ByteBuffer& in) {
    if (raw) {
        return in.empty() ? no_frame() : std::optional<Frame>{in.take_front(in.size())};
    }
    if (state_.kind == FrameDecodeState::Kind::Header) {
        const auto header = detail::parse_header(in.data());
        if (!header) {
            return no_frame();
        }
        if (header->length > max_packet_length) {
            return Error::io(IoKind::invalid_data, "Too big packet");
        }
        in.consume(header->size);
        state_ = FrameDecodeState::payload(header->length);
    }
    return decode_payload(in);
}

DecodeResult BytesCodec::decode_payload(ByteBuffer& in) {
    const std::size_t length = state_.length;
    if (in.size() >= length) {
        state_ = FrameDecodeState::header();
        return std::optional<Frame>{in.take_front(length)};
    }
    // Room for the rest of the payload, but only a bounded chunk ahead of what has arrived.
    in.reserve(std::min(length - in.size(), max_reserve_ahead));
    return no_frame();
}

DecodeResult BytesCodec::decode_eof(ByteBuffer& in) {
    auto result = decode(in);
    if (!result || result.value()) {
        return result;
    }
    // A consumed header of a non-empty payload means a frame was cut off, even with nothing left.
    if (!in.empty() || state_.kind == FrameDecodeState::Kind::Payload) {
        return Error::io(IoKind::other, "bytes remaining on stream");
    }
    return result;
}

}  // namespace wmx_common
