#pragma once
// A lock that is only ever tried, never waited for, and that another thread may
// release: the firmware job and the log upload are locked by the thread that
// starts them and unlocked by the thread that does the work.

#include <atomic>

class Handoff_Lock {
public:
    // True when the lock was free and is now taken.
    bool tryLock()
    {
        bool expected = false;
        return locked_.compare_exchange_strong(expected, true, std::memory_order_acquire);
    }

    // Frees the lock, from any thread.
    void unlock() { locked_.store(false, std::memory_order_release); }

    bool isLocked() const { return locked_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> locked_{false};
};
