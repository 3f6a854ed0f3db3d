// The release of keys left held down: a map of the keys the product holds down with the time
// each was pressed, the release of every key held for six minutes or longer, and the once-only
// release of every key still held when the service ends.
//
// Each release is a key-up posted on the main queue: a control-key code or a character through
// the key synthesis state, a raw platform key code through the second synthesizer. Nothing in
// the service records a press yet, so the map stays empty there; a component that injects keys
// records them with `set_key_down`.
//
// Threads: the map's lock is held only to copy the map and for one insertion or removal, never
// while a release is submitted or posted. Releases run on the main queue, one at a time, each
// holding the synthesis state's lock for its lookup, event creation and posting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

#include "platform/frameworks.hpp"
#include "tavro/input_key.hpp"
#include "tavro/synth_event.hpp"
#include "tavro/tavro.hpp"

namespace tarnwick::key_release {

inline constexpr std::uint64_t kKeyDownTimeoutMs = 360000;
// Codes from here on stand for the character whose value is the code minus this base.
inline constexpr std::uint64_t kLayoutCodeBase = 9999;

// A held key: a raw platform key code (tag 0) or a code (tag 1), a control-key code up to 9998
// or a character from `kLayoutCodeBase` on.
struct PressedKey {
    std::variant<tavro::PlatformKeyCode, std::uint64_t> value;

    static PressedKey raw(tavro::PlatformKeyCode key) { return {key}; }
    static PressedKey code(std::uint64_t code) { return {code}; }
    bool operator==(const PressedKey&) const = default;
};

struct PressedKeyHash {
    std::size_t operator()(const PressedKey& key) const;
};

// The key a control-key code stands for; none for the codes without one.
std::optional<tavro::InputKey> control_key(std::uint32_t code);

class KeyRelease {
  public:
    using KeysDown = std::unordered_map<PressedKey, std::chrono::nanoseconds, PressedKeyHash>;
    using TavroAccess = std::function<tavro::GuardedTavro&()>;

    // `tavro` gives the synthesis state, made on first use by the first release.
    KeyRelease(platform::Frameworks& frameworks, TavroAccess tavro, tavro::SynthPoster& synth);
    KeyRelease(const KeyRelease&) = delete;
    KeyRelease& operator=(const KeyRelease&) = delete;

    // Down: records the key as pressed now (again, if it already is). Up: forgets it.
    void set_key_down(const PressedKey& key, bool down);
    // Releases the keys held for `kKeyDownTimeoutMs` or longer, or every key at exit: each
    // leaves the map, then its key-up is queued on the main queue.
    void release_stuck_keys(bool at_exit);
    // The once-only release of every held key at the end of the service; returns once the
    // key-ups have been posted, then logs that it ran. Later calls do nothing.
    void fix_key_down_timeout_at_exit();
    // Posts the key's key-up; the main queue's work for one release.
    void release_key_on_main_queue(const PressedKey& key);

    KeysDown keys_down() const;

    // The service's instance on `platform::frameworks()`, created on first use and never
    // destroyed.
    static KeyRelease& global();

  private:
    void release_code(std::uint64_t code);

    platform::Frameworks& frameworks_;
    TavroAccess tavro_;
    tavro::SynthPoster& synth_;
    mutable std::mutex keys_mutex_;
    KeysDown keys_down_;
    std::atomic<bool> released_at_exit_{false};
};

}  // namespace tarnwick::key_release
