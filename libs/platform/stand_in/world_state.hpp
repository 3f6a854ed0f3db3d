// The state of a stand-in `World`, shared by its display half and its tap half. Guarded by the
// world's mutex.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/stand_in/world.hpp"

namespace platform {

struct EventTap {
    stand_in::TapInfo info;
};

struct RunLoopSource {
    EventTap* tap = nullptr;
    bool on_main_run_loop = false;
    bool released = false;
};

struct EventSource {
    EventSourceState state{};
    EventFlags flags = 0;
    int references = 1;
    std::uint64_t generation = 0;
    bool released = false;
};

struct InputSource {
    std::shared_ptr<const stand_in::InputSourceSpec> spec;
    std::uint64_t generation = 0;
    bool released = false;
};

}  // namespace platform

namespace platform::stand_in {

// The objects of one kind that a world made and hands out by address. Each gets a generation, 1
// for the first of its kind and one more for each after, recorded beside its address. A released
// object is kept allocated for a while (`kReleasedKept`), so that the allocator cannot hand its
// address out again while a stale pointer to it may still be used, and such a use is told apart
// from a use of a live object.
template <class T>
class Made {
  public:
    Made() = default;
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
    // What a test left unreleased goes with the world.
    ~Made() {
        for (const auto& entry : records_) {
            delete entry.second.object;
        }
    }

    T* add(T object) {
        object.generation = ++made_;
        object.released = false;
        auto* made = new T(std::move(object));
        records_.emplace(made, Record{made, made->generation, true});
        ++live_;
        return made;
    }
    // Made by this world, not yet released, and the object its generation says.
    bool live(const T* object) const {
        const auto found = records_.find(object);
        return found != records_.end() && found->second.live &&
               found->second.generation == object->generation;
    }
    // Marks a live object released.
    void retire(T* object) {
        auto& record = records_.at(object);
        record.live = false;
        object->released = true;
        --live_;
        released_.push_back(object);
        if (released_.size() > kReleasedKept) {
            const T* oldest = released_.front();
            released_.pop_front();
            const auto found = records_.find(oldest);
            delete found->second.object;
            records_.erase(found);
        }
    }
    std::size_t live_count() const { return live_; }
    std::size_t made() const { return static_cast<std::size_t>(made_); }

  private:
    struct Record {
        T* object;
        std::uint64_t generation;
        bool live;
    };
    std::unordered_map<const T*, Record> records_;
    std::deque<const T*> released_;  // oldest first
    std::size_t live_ = 0;
    std::uint64_t made_ = 0;
};

struct World::State {
    struct Display {
        DisplaySpec spec;  // `current` and `profile` always set
    };
    struct Callback {
        DisplayReconfigurationCallback fn;
        void* user_info;
    };

    std::vector<Display> displays;  // the online ones, in order
    std::vector<Callback> callbacks;
    DisplayCalls display_calls;

    std::vector<std::unique_ptr<EventTap>> taps;  // kept after release, for the record
    std::vector<std::unique_ptr<RunLoopSource>> sources;
    bool tap_creation_fails = false;
    TapCalls tap_calls;

    std::vector<std::string> log;

    Made<Event> events;
    Made<EventSource> sources_of_events;
    bool event_creation_fails = false;
    bool source_creation_fails = false;
    Point pointer{};
    EventFlags source_flags = stand_in::kDefaultSourceFlags;
    std::function<void(const PostedEvent&)> post_observer;
    std::deque<PostedEvent> journal;
    std::size_t posted = 0;
    std::set<std::uint16_t> keys_down;

    std::array<std::shared_ptr<const InputSourceSpec>, 3> input_sources;  // null: none
    Made<InputSource> input_sources_copied;
    std::uint32_t keyboard_type = 40;
    std::size_t translations = 0;
    std::optional<double> double_click_interval;

    Display* find(DisplayId id);

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

}  // namespace platform::stand_in
