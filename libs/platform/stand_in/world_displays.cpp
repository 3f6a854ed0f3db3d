// The display half of the stand-in world: the online list, UUIDs, gamma tables with their
// refusals, colour profiles and the reconfiguration callbacks; and the world's console log.
#include <algorithm>
#include <cmath>

#include "stand_in/world_state.hpp"

namespace platform::stand_in {

// Plays the display side of the system from memory: each display has a current gamma table, a
// profile table and the errors it is set to give. Loads replace the current table unless refused,
// reads copy from it, and a restore or a system reset puts the profile's table back. The calls
// that act as the system's own count themselves in display_calls even when they then fail; the
// setters and inspection calls do not. One mutex guards this state, and reconfigure lets go of it
// before calling out.
bool GammaTable::all_zero() const {
    const auto zero = [](float v) { return v == 0.0F; };
    return std::all_of(red.begin(), red.end(), zero) &&
           std::all_of(green.begin(), green.end(), zero) &&
           std::all_of(blue.begin(), blue.end(), zero);
}

// Builds rising power curves, with green and blue a little steeper than red. The exponent follows
// the id modulo 16: display 1 gets 1.75, 1.8 and 1.85, and display 17 gets the same again.
GammaTable own_curve(DisplayId display, std::uint32_t samples) {
    GammaTable table;
    const double exponent = 1.6 + 0.15 * static_cast<double>(display % 16);
    for (std::uint32_t i = 0; i < samples; ++i) {
        // A single sample would divide zero by zero, so it takes the top of the curve. With 256
        // samples, index 255 gives 255 / 255 = 1.
        const double x = samples == 1 ? 1.0 : static_cast<double>(i) / (samples - 1);
        table.red.push_back(static_cast<float>(std::pow(x, exponent)));
        table.green.push_back(static_cast<float>(std::pow(x, exponent + 0.05)));
        table.blue.push_back(static_cast<float>(std::pow(x, exponent + 0.1)));
    }
    return table;
}

// A counter added to DisplayCalls has to be added to this sum too.
int DisplayCalls::total() const {
    return online + uuid_text + gamma_capacity + read_gamma + load_gamma + restore_color_profiles +
           add_callback + remove_callback;
}

// Takes no lock: the callers here hold mutex_ and use the pointer only while they do, since a
// change to the list may move or end the entry.
World::State::Display* World::State::find(DisplayId id) {
    for (auto& display : displays) {
        if (display.spec.id == id) {
            return &display;
        }
    }
    return nullptr;
}

World::World() : state_(std::make_unique<State>()) {}
World::~World() = default;

// Both tables are filled in before the display is stored, because read_gamma dereferences the
// current one without a test. Adding a known id replaces its spec in place, so an id is not listed
// twice. No callback runs; that takes a separate call to reconfigure.
void World::add(DisplaySpec spec) {
    if (!spec.current) {
        spec.current = own_curve(spec.id, spec.capacity);
    }
    if (!spec.profile) {
        spec.profile = own_curve(spec.id, spec.capacity);
    }
    std::lock_guard lock(mutex_);
    if (auto* known = state_->find(spec.id)) {
        known->spec = std::move(spec);
        return;
    }
    state_->displays.push_back(State::Display{std::move(spec)});
}

void World::remove(DisplayId display) {
    std::lock_guard lock(mutex_);
    std::erase_if(state_->displays, [&](const auto& d) { return d.spec.id == display; });
}

void World::reconfigure(DisplayId display, std::uint32_t flags) {
    std::vector<State::Callback> callbacks;
    {
        std::lock_guard lock(mutex_);
        // The callbacks run from a copy and without the lock, so one may call back into the world,
        // even to remove itself. One removed during the round is still called in it. The id is not
        // looked up, so a display already removed can be reported.
        callbacks = state_->callbacks;
    }
    for (const auto& callback : callbacks) {
        callback.fn(display, flags, callback.user_info);
    }
}

void World::system_resets_gamma(DisplayId display) {
    std::lock_guard lock(mutex_);
    if (auto* d = state_->find(display)) {
        // Bypasses the refusal setting, counts no call and runs no callback, so a caller sees the
        // change only by reading the table.
        d->spec.current = d->spec.profile;
    }
}

void World::set_read_error(DisplayId display, int error) {
    std::lock_guard lock(mutex_);
    if (auto* d = state_->find(display)) {
        d->spec.read_error = error;
    }
}

void World::set_refusal(DisplayId display, LoadRefusal refusal, int error) {
    std::lock_guard lock(mutex_);
    if (auto* d = state_->find(display)) {
        d->spec.refusal = refusal;
        // load_gamma returns this value as its result, where 0 means success, so it must be
        // nonzero for a refusal to show.
        d->spec.refusal_error = error;
    }
}

std::optional<GammaTable> World::table(DisplayId display) const {
    std::lock_guard lock(mutex_);
    if (auto* d = state_->find(display)) {
        return d->spec.current;
    }
    return std::nullopt;
}

std::size_t World::reconfiguration_callbacks() const {
    std::lock_guard lock(mutex_);
    return state_->callbacks.size();
}

DisplayCalls World::display_calls() const {
    std::lock_guard lock(mutex_);
    return state_->display_calls;
}

std::vector<DisplayId> World::online() {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.online;
    std::vector<DisplayId> ids;
    for (const auto& d : state_->displays) {
        ids.push_back(d.spec.id);
    }
    return ids;
}

std::string World::uuid_text(DisplayId display) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.uuid_text;
    auto* d = state_->find(display);
    return d ? d->spec.uuid : std::string();
}

std::uint32_t World::gamma_capacity(DisplayId display) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.gamma_capacity;
    auto* d = state_->find(display);
    return d ? d->spec.capacity : 0;
}

namespace {

// The code the platform gives for a display id that is not online.
constexpr int kIllegalArgumentError = 1001;

}  // namespace

int World::read_gamma(DisplayId display, std::uint32_t capacity, float* red, float* green,
                      float* blue, std::uint32_t* samples) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.read_gamma;
    auto* d = state_->find(display);
    if (!d) {
        return kIllegalArgumentError;
    }
    if (d->spec.read_error != 0) {
        return d->spec.read_error;
    }
    const auto& table = *d->spec.current;
    // The smaller of the caller's room and the table's size bounds the copy. Room for 256 and a
    // table of 1024 gives the first 256 entries, not a resampled curve.
    const auto n = std::min<std::size_t>(capacity, table.samples());
    std::copy_n(table.red.begin(), n, red);
    std::copy_n(table.green.begin(), n, green);
    std::copy_n(table.blue.begin(), n, blue);
    *samples = static_cast<std::uint32_t>(n);
    return 0;
}

int World::load_gamma(DisplayId display, std::uint32_t samples, const float* red,
                      const float* green, const float* blue) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.load_gamma;
    auto* d = state_->find(display);
    if (!d) {
        return kIllegalArgumentError;
    }
    // Tested before the arrays are read and before the refusal setting, so a bad count gives this
    // error even on a display that refuses everything. A count below the capacity is accepted, and
    // the table is kept at that shorter length.
    if (samples == 0 || samples > d->spec.capacity) {
        return kRangeCheckError;
    }
    GammaTable table{{red, red + samples}, {green, green + samples}, {blue, blue + samples}};
    // Under zero_tables a single nonzero entry in any channel is enough for the load to pass;
    // other_tables is the exact reverse. The return after the switch refuses a value that matches
    // no enumerator.
    const bool refused = [&] {
        switch (d->spec.refusal) {
            case LoadRefusal::never:
                return false;
            case LoadRefusal::zero_tables:
                return table.all_zero();
            case LoadRefusal::other_tables:
                return !table.all_zero();
            case LoadRefusal::always:
                return true;
        }
        return true;
    }();
    if (refused) {
        return d->spec.refusal_error;
    }
    d->spec.current = std::move(table);
    return 0;
}

void World::restore_color_profiles() {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.restore_color_profiles;
    for (auto& d : state_->displays) {
        // Copied, not moved, so the profile is still there for the next restore.
        d.spec.current = d.spec.profile;
    }
}

void World::add_reconfiguration_callback(DisplayReconfigurationCallback callback, void* user_info) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.add_callback;
    for (const auto& c : state_->callbacks) {
        // The function and user_info together identify a registration. The same pair added twice
        // is called once and goes with one removal, while the same function with another user_info
        // is an entry of its own.
        if (c.fn == callback && c.user_info == user_info) {
            return;
        }
    }
    state_->callbacks.push_back({callback, user_info});
}

void World::remove_reconfiguration_callback(DisplayReconfigurationCallback callback,
                                            void* user_info) {
    std::lock_guard lock(mutex_);
    ++state_->display_calls.remove_callback;
    std::erase_if(state_->callbacks,
                  [&](const auto& c) { return c.fn == callback && c.user_info == user_info; });
}

std::vector<std::string> World::log_lines() const {
    std::lock_guard lock(mutex_);
    return state_->log;
}

void World::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    state_->log.emplace_back(line);
}

}  // namespace platform::stand_in
