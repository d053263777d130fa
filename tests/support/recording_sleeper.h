#pragma once
// A sleeper that records each pause instead of sleeping; onPause, when set
// before use, runs after each pause with the number of pauses so far.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

#include "foundation/sleeper.h"

class Recording_Sleeper : public Sleeper_Iface {
public:
    void sleepFor(std::chrono::milliseconds duration) override
    {
        std::size_t count = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pauses_.push_back(duration);
            count = pauses_.size();
        }
        if (onPause) {
            onPause(count);
        }
    }

    std::vector<std::chrono::milliseconds> pauses() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return pauses_;
    }

    std::function<void(std::size_t)> onPause;

private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::milliseconds> pauses_;
};
