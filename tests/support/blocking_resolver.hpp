// A name resolver for tests that blocks like a resolver whose name server never answers: each
// call records its host and waits until the gate opens (or, so that a faulty caller cannot hang
// a test, until `give_up` has passed), then answers `answer`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/name_lookup.hpp"

namespace test_support {

class BlockingResolver {
  public:
    // `open_at`: the gate opens by itself once that many calls have been made (0: never).
    explicit BlockingResolver(transport::LookupResult answer, std::size_t open_at = 0,
                              std::chrono::milliseconds give_up = std::chrono::seconds(10))
        : state_(std::make_shared<State>()) {
        state_->answer = std::move(answer);
        state_->open_at = open_at;
        state_->give_up = give_up;
    }

    // The resolver to hand to a connect; it shares this object's state.
    transport::NameResolver resolver() const {
        return [state = state_](const std::string& host, std::uint16_t) {
            std::unique_lock lock(state->mutex);
            state->asked.push_back(host);
            if (state->open_at != 0 && state->asked.size() >= state->open_at) {
                state->open = true;
            }
            state->changed.notify_all();
            state->changed.wait_for(lock, state->give_up, [&] { return state->open; });
            state->asked_when_answered.push_back(state->asked.size());
            return state->answer;
        };
    }

    void open() {
        const std::lock_guard lock(state_->mutex);
        state_->open = true;
        state_->changed.notify_all();
    }
    bool is_open() const {
        const std::lock_guard lock(state_->mutex);
        return state_->open;
    }
    // Waits until `count` calls have been made; false when `limit` passed first.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->asked.size() >= count; });
    }
    std::vector<std::string> asked() const {
        const std::lock_guard lock(state_->mutex);
        return state_->asked;
    }
    // For each answered call in the order of the answers: how many calls had been made by then.
    std::vector<std::size_t> asked_when_answered() const {
        const std::lock_guard lock(state_->mutex);
        return state_->asked_when_answered;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        transport::LookupResult answer;
        std::size_t open_at = 0;
        std::chrono::milliseconds give_up{0};
        bool open = false;
        std::vector<std::string> asked;
        std::vector<std::size_t> asked_when_answered;
    };
    std::shared_ptr<State> state_;
};

}  // namespace test_support
