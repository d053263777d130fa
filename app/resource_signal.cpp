/*
 * Turns a queued SIGUSR1 value into observer notifications. The signal thread loops in
 * waitForSignalOnce, which hands each value to handleSignal, and handleSignal notifies the
 * observers registered under that resource number. The registration map is shared between the main
 * and signal threads under the mutex.
 */
#include "app/resource_signal.h"

#include <syslog.h>

#include <csignal>
#include <vector>

#include "foundation/logger.h"

void Resource_Signal::registerObserver(Observer_Iface* observer, int resource)
{
    // Values above SIGNAL_POWER_LOSS are refused; 0 and negative values are stored even though
    // handleSignal never notifies them.
    if (resource > SIGNAL_POWER_LOSS) {
        logMessage(LOG_ERR, "Tried to register observer for resource <%d> max resource <%d>", resource,
                   static_cast<int>(SIGNAL_POWER_LOSS));
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registrations_.emplace(observer, resource);
    }
    logMessage(LOG_DEBUG, "Registered observer for resource <%d>", resource);
}

void Resource_Signal::notify(int resource)
{
    // Observers are copied out under the lock and called after it is released, so an update that
    // registers an observer does not block on a mutex its own thread still holds.
    std::vector<Observer_Iface*> observers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [observer, registered] : registrations_) {
            if (registered == resource) {
                observers.push_back(observer);
            }
        }
    }
    for (Observer_Iface* observer : observers) {
        observer->update(nullptr, nullptr);
    }
}

void Resource_Signal::handleSignal(int value)
{
    switch (value) {
    case SIGNAL_RESOURCE_PARAMETER:
        logMessage(LOG_DEBUG, "Signal rec'd parameter updated");
        notify(value);
        break;
    case SIGNAL_RESOURCE_IMAGE:
        logMessage(LOG_DEBUG, "Signal rec'd image updated");
        notify(value);
        break;
    case SIGNAL_RESOURCE_EVENT:
        logMessage(LOG_DEBUG, "Signal rec'd event updated");
        notify(value);
        break;
    // Power loss is only logged, so observers registered for it are never notified from here.
    case SIGNAL_POWER_LOSS:
        logMessage(LOG_EMERG, "Power loss");
        break;
    default:
        logMessage(LOG_DEBUG, "Signal rec'd other updated: %d", value);
        break;
    }
}

void waitForSignalOnce(Resource_Signal& dispatcher)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    siginfo_t info{};
    // sigwaitinfo returns -1 when the wait is interrupted; that pass is dropped and the caller's
    // loop waits again.
    if (sigwaitinfo(&signals, &info) != SIGUSR1) {
        return;
    }
    // The value is the integer the sender passed through sigqueue.
    dispatcher.handleSignal(info.si_value.sival_int);
}

void signalThread(Resource_Signal& dispatcher)
{
    for (;;) {
        waitForSignalOnce(dispatcher);
    }
}
