#pragma once
// The signal dispatcher: the machine software signals a changed resource with
// SIGUSR1 and an integer value (sigqueue); the signal thread hands the value
// here and the observers registered for that resource are notified.

#include <map>
#include <mutex>

#include "foundation/observer.h"

enum Signal_Resource {
    SIGNAL_RESOURCE_PARAMETER = 1,
    SIGNAL_RESOURCE_IMAGE = 2,
    SIGNAL_RESOURCE_EVENT = 3,
    SIGNAL_POWER_LOSS = 4,
};

class Resource_Signal : public Observable_Iface {
public:
    Resource_Signal() = default;
    Resource_Signal(const Resource_Signal&) = delete;
    Resource_Signal& operator=(const Resource_Signal&) = delete;

    // Accepts resources up to SIGNAL_POWER_LOSS (negative ones too); an
    // observer keeps the resource it was first registered for.
    void registerObserver(Observer_Iface* observer, int resource);
    // Calls update(nullptr, nullptr) on each observer of the resource, in map
    // order, outside the lock.
    void notify(int resource);
    // Logs the value and notifies resources 1 to 3.
    void handleSignal(int value);

private:
    // Start-up registers on the main thread while the signal thread notifies.
    std::mutex mutex_;
    std::map<Observer_Iface*, int> registrations_;
};

// Waits for one SIGUSR1 (blocked in every thread) and hands its value to the
// dispatcher; an interrupted wait or another signal returns without it.
void waitForSignalOnce(Resource_Signal& dispatcher);

// The signal thread's body: waitForSignalOnce for ever.
[[noreturn]] void signalThread(Resource_Signal& dispatcher);
