// An unbounded channel of `Data` messages to one connection: senders are copyable handles whose
// send queues one message without waiting and fails once the receiving side is gone.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ipc/data/data.hpp"
#include "platform/result.hpp"

namespace tarnwick::ipc {

namespace detail {
struct DataChannelState {
    std::mutex mutex;
    std::deque<Data> queue;
    bool receiver_alive = true;
};
}  // namespace detail

class DataSender {
  public:
    explicit DataSender(std::shared_ptr<detail::DataChannelState> state)
        : state_(std::move(state)) {}

    platform::Status send(Data message) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return platform::Error{"SendError(..): the receiving side is gone"};
        }
        state_->queue.push_back(std::move(message));
        return {};
    }

  private:
    std::shared_ptr<detail::DataChannelState> state_;
};

class DataReceiver {
  public:
    explicit DataReceiver(std::shared_ptr<detail::DataChannelState> state)
        : state_(std::move(state)) {}
    DataReceiver(const DataReceiver&) = delete;
    DataReceiver& operator=(const DataReceiver&) = delete;
    ~DataReceiver() {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        state_->queue.clear();
    }

    // The oldest queued message, if any.
    std::optional<Data> try_receive() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        Data message = std::move(state_->queue.front());
        state_->queue.pop_front();
        return message;
    }

  private:
    std::shared_ptr<detail::DataChannelState> state_;
};

inline std::pair<DataSender, std::unique_ptr<DataReceiver>> data_channel() {
    auto state = std::make_shared<detail::DataChannelState>();
    return {DataSender(state), std::make_unique<DataReceiver>(state)};
}

}  // namespace tarnwick::ipc
