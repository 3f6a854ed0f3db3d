// The result type shared by every library of the service: a value or an error text.
//
// Errors are values. An `Error` carries the text that callers log or turn into an "N" answer,
// and, where the failure is an I/O failure, the kind of it (the frame codec's "Overflow" is an
// invalid-input error, "Too big packet" an invalid-data error) and the OS error number.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

enum class IoKind {
    none,  // not an I/O error
    other,
    invalid_input,
    invalid_data,
    not_found,
    permission_denied,
    already_exists,
    interrupted,
    unexpected_eof,
    timed_out,
    connection_refused,
    connection_reset,
    broken_pipe,
    storage_full,
    write_zero,  // a write that took no bytes
};

struct Error {
    std::string text;
    IoKind kind = IoKind::none;
    int os_error = 0;  // errno where the failure came from a system call

    static Error io(IoKind kind, std::string text, int os_error = 0) {
        return Error{std::move(text), kind, os_error};
    }
};

// Maps an errno value to its I/O kind.
IoKind io_kind_from_errno(int err);

// An error built from errno with the system's message text ("No space left on device").
Error errno_error(int err);

// A value or an error; the error type is `Error` but where a module's errors carry more (the
// proxy handshakes' kinds, say).
template <class T, class E = Error>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(v_); }
    E&& take_error() { return std::get<1>(std::move(v_)); }

    T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  private:
    std::variant<T, E> v_;
};

template <>
class [[nodiscard]] Result<void, Error> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }
    Error&& take_error() { return std::move(error_); }

  private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace platform
