// The device key pair: the process cache, the pair in the record file, and the generation of a
// new pair whose store runs on a detached thread.
#include <sodium.h>

#include <system_error>
#include <thread>

#include "platform/fatal.hpp"
#include "platform/log.hpp"
#include "wmx_common/config/device_config.hpp"
#include "wmx_common/sodium.hpp"

namespace wmx_common::config {

// Hands out the key pair from the cache, else from the stored record, else by generating a new
// one. The cache mutex is held from the first check to the final assignment, so concurrent first
// callers cannot generate two different pairs. A new pair is returned without waiting for its
// store, which a detached thread performs and wait_for_key_pair_stores() waits out.
KeyPair DeviceRecord::get_key_pair() {
    std::lock_guard lock(cache_mutex_);
    if (cache_) {
        return *cache_;
    }
    const Config stored = load();
    if (!stored.key_pair.secret_key.empty()) {
        cache_ = stored.key_pair;
        return *cache_;
    }
    LOG_INFO(kLogTarget, "Generated new keypair for id: {}", stored.id);
    ensure_sodium();
    Bytes public_key(crypto_sign_ed25519_PUBLICKEYBYTES);
    Bytes secret_key(crypto_sign_ed25519_SECRETKEYBYTES);
    crypto_sign_ed25519_keypair(public_key.data(), secret_key.data());
    KeyPair pair{secret_key, public_key};
    start_key_pair_store(pair);
    // The pair holds its own copies of both keys, so wiping this buffer leaves them intact.
    sodium_memzero(secret_key.data(), secret_key.size());
    cache_ = pair;
    return pair;
}

void DeviceRecord::start_key_pair_store(KeyPair pair) {
    {
        std::lock_guard lock(stores_mutex_);
        // Counted before the thread starts, so a wait that begins right after this call cannot
        // miss the store.
        ++running_stores_;
    }
    try {
        std::thread([this, pair = std::move(pair)]() mutable {
            store_key_pair(std::move(pair));
            std::lock_guard lock(stores_mutex_);
            --running_stores_;
            // Notifying under the lock keeps a waiter from returning before notify_all() is done
            // with the condition variable.
            stores_done_.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        platform::fatal(std::string("cannot start the key pair store thread: ") + e.what());
    }
}

void DeviceRecord::store_key_pair(KeyPair pair) {
    ensure_config();
    std::unique_lock lock(mutex_);
    config_.key_pair = std::move(pair);
    store(config_);
}

void DeviceRecord::wait_for_key_pair_stores() {
    std::unique_lock lock(stores_mutex_);
    stores_done_.wait(lock, [this] { return running_stores_ == 0; });
}

Bytes DeviceRecord::key_pair_public_key() {
    return get_key_pair().public_key;
}

// Does not generate: an empty stored secret key means there is no pair, and nothing is cached
// then.
std::optional<Bytes> DeviceRecord::cached_or_stored_public_key() {
    std::lock_guard lock(cache_mutex_);
    if (cache_) {
        return cache_->public_key;
    }
    const Config stored = load();
    if (stored.key_pair.secret_key.empty()) {
        return std::nullopt;
    }
    cache_ = stored.key_pair;
    return cache_->public_key;
}

}  // namespace wmx_common::config
