// A holder of key bytes that overwrites them with zeros when it goes out of scope, on every
// path out of the scope that holds it: derived keys and copies of the device secret key.
#pragma once

#include <sodium.h>

#include <utility>

namespace wmx_common {

template <class Buffer>
class Wiped {
  public:
    explicit Wiped(Buffer bytes) : bytes_(std::move(bytes)) {}
    ~Wiped() { sodium_memzero(bytes_.data(), bytes_.size()); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

    const Buffer& get() const { return bytes_; }

  private:
    Buffer bytes_;
};

}  // namespace wmx_common
