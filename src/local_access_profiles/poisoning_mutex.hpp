// A mutex that remembers an abnormal end: when a guard is destroyed while an exception unwinds
// through it, the mutex is marked poisoned for the rest of its life. It guards no data of its
// own; it serialises the read-modify-write of a stored document, and a caller that finds it
// poisoned right after acquiring refuses to touch that document.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace tarnwick::local_access_profiles {

class PoisoningMutex {
  public:
    class Guard {
      public:
        explicit Guard(PoisoningMutex& mutex)
            : mutex_(mutex), lock_(mutex.mutex_), exceptions_(std::uncaught_exceptions()) {}
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() {
            if (std::uncaught_exceptions() > exceptions_) {
                mutex_.poisoned_.store(true);
            }
        }

        bool poisoned() const { return mutex_.poisoned(); }

      private:
        PoisoningMutex& mutex_;
        std::lock_guard<std::mutex> lock_;
        int exceptions_;
    };

    bool poisoned() const { return poisoned_.load(); }

  private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
};

}  // namespace tarnwick::local_access_profiles
