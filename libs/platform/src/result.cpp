// errno to I/O kind and text.
#include "platform/result.hpp"

#include <cerrno>
#include <cstring>

namespace platform {

// Turns an errno value into an Error with a readable text, a coarse kind and the raw number.
// Several codes can share a kind, as EACCES and EPERM do, and a code without a case becomes other,
// so the number is what still tells them apart.
IoKind io_kind_from_errno(int err) {
    switch (err) {
        case ENOENT:
            return IoKind::not_found;
        case EACCES:
        case EPERM:
            return IoKind::permission_denied;
        case EEXIST:
            return IoKind::already_exists;
        case EINTR:
            return IoKind::interrupted;
        case ETIMEDOUT:
            return IoKind::timed_out;
        case ECONNREFUSED:
            return IoKind::connection_refused;
        case ECONNRESET:
            return IoKind::connection_reset;
        case EPIPE:
            return IoKind::broken_pipe;
        case ENOSPC:
        case EDQUOT:
            return IoKind::storage_full;
        case EINVAL:
            return IoKind::invalid_input;
        default:
            return IoKind::other;
    }
}

Error errno_error(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer, which may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // The message is copied into a string because buf ends with this call. ENOENT, 2, gives a text
    // ending in "(os error 2)" and the kind not_found.
    return Error{std::string(text) + " (os error " + std::to_string(err) + ")",
                 io_kind_from_errno(err), err};
}

}  // namespace platform
