// When the heap left behind by a burst of client connections is given back to the OS.
//
// The allocator keeps memory that closed connections freed (their buffers, task frames and
// sockets) for later allocations, so after thousands of connections the service would stay at
// its peak. `BurstTally` counts the open connections and says when a burst has ended: enough
// connections closed since the last release, and no more than a quarter of the peak since then
// still open. Sequential short connections then release once every `kReleaseAfterCloses`
// closes, which keeps the cost of a release (a walk over the heap) small.
#pragma once

#include <algorithm>
#include <cstddef>

namespace tarnwick::ipc {

class BurstTally {
  public:
    static constexpr std::size_t kReleaseAfterCloses = 256;

    void opened() {
        ++open_;
        peak_ = std::max(peak_, open_);
    }

    // Counts a closed connection; true when the heap should be given back now.
    bool closed() {
        --open_;
        ++closed_;
        if (closed_ < kReleaseAfterCloses || open_ > peak_ / 4) {
            return false;
        }
        closed_ = 0;
        peak_ = open_;
        return true;
    }

    std::size_t open() const { return open_; }

  private:
    std::size_t open_ = 0;
    std::size_t peak_ = 0;    // most open at once since the last release
    std::size_t closed_ = 0;  // closes since the last release
};

}  // namespace tarnwick::ipc
