/*
 * Tests Resource_Signal, which maps an integer signal value to a log line and notifies the
 * observers registered for that resource number. Each test registers Counting_Observer instances,
 * drives the dispatcher through handleSignal, notify or a real queued SIGUSR1, and then checks the
 * call counts and captured log lines. One test registers observers from the main thread while
 * another thread notifies, so registration and notification must be able to run at the same time.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/resource_signal.h"
#include "tests/support/log_capture.h"

namespace {

// SIGUSR1 stays blocked in every thread of this test program, as in the
// service, so a queued one waits for sigwaitinfo instead of ending the process.
const bool kSigusr1Blocked = [] {
    // Runs during static initialisation, before any test starts a thread, so every thread created
    // later inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    return pthread_sigmask(SIG_BLOCK, &signals, nullptr) == 0;
}();

class Counting_Observer : public Observer_Iface {
public:
    void update(Observable_Iface* subject, Observer_Argument* argument) override
    {
        ++calls;
        // Stays true only if every call so far passed a null subject and a null argument.
        nullArguments = nullArguments && subject == nullptr && argument == nullptr;
    }
    int calls = 0;
    bool nullArguments = true;
};

} // namespace

TEST(ResourceSignal, EachValueIsLoggedAndNotifiesItsOwnObservers)
{
    struct Row {
        int value;
        int priority;
        std::string text;
        std::vector<int> notified; // calls per observer registered for 1, 2, 3, 4
    };
    // Values 1 to 3 each reach only their own observer; 4 logs at LOG_EMERG and notifies nobody
    // even though an observer is registered for it; any other value, including negatives, is
    // logged with its number.
    const std::vector<Row> rows = {
        {1, LOG_DEBUG, "Signal rec'd parameter updated", {1, 0, 0, 0}},
        {2, LOG_DEBUG, "Signal rec'd image updated", {0, 1, 0, 0}},
        {3, LOG_DEBUG, "Signal rec'd event updated", {0, 0, 1, 0}},
        {4, LOG_EMERG, "Power loss", {0, 0, 0, 0}},
        {7, LOG_DEBUG, "Signal rec'd other updated: 7", {0, 0, 0, 0}},
        {-3, LOG_DEBUG, "Signal rec'd other updated: -3", {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        Log_Capture capture;
        Resource_Signal dispatcher;
        // A fresh dispatcher and fresh observers for each row keep the counts from one row out of
        // the next.
        Counting_Observer observers[4];
        for (int resource = 1; resource <= 4; ++resource) {
            dispatcher.registerObserver(&observers[resource - 1], resource);
        }
        dispatcher.handleSignal(row.value);
        EXPECT_TRUE(capture.has(row.priority, row.text)) << row.value;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(observers[i].calls, row.notified[i]) << "value " << row.value << ", observer " << i + 1;
            EXPECT_TRUE(observers[i].nullArguments);
        }
    }
}

TEST(ResourceSignal, RegistrationAcceptsUpToFourAndKeepsTheFirst)
{
    Log_Capture capture;
    Resource_Signal dispatcher;
    Counting_Observer tooHigh, zero, negative, twice;

    // Only numbers above 4 are refused; 0 and -1 are accepted, as the notifications below show.
    dispatcher.registerObserver(&tooHigh, 5);
    EXPECT_TRUE(capture.has(LOG_ERR, "Tried to register observer for resource <5> max resource <4>"));
    dispatcher.registerObserver(&zero, 0);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Registered observer for resource <0>"));
    dispatcher.registerObserver(&negative, -1);
    dispatcher.registerObserver(&twice, 1);
    dispatcher.registerObserver(&twice, 2);

    for (const int resource : {5, 0, -1, 1, 2}) {
        dispatcher.notify(resource);
    }
    EXPECT_EQ(tooHigh.calls, 0);
    EXPECT_EQ(zero.calls, 1);
    EXPECT_EQ(negative.calls, 1);
    EXPECT_EQ(twice.calls, 1); // only for its first resource, 1
}

// Registrations from start-up while the signal thread notifies: the map is
// guarded (a data race here shows under the sanitizers).
TEST(ResourceSignal, RegistrationWhileNotifying)
{
    Resource_Signal dispatcher;
    // The final notify must reach each of the 200 observers exactly once, so no registration may
    // be lost while notifications run, and notifying the event resource must never reach image
    // observers.
    std::vector<Counting_Observer> observers(200);
    std::thread notifier([&] {
        for (int i = 0; i < 200; ++i) {
            dispatcher.notify(SIGNAL_RESOURCE_EVENT);
        }
    });
    for (Counting_Observer& observer : observers) {
        dispatcher.registerObserver(&observer, SIGNAL_RESOURCE_IMAGE);
    }
    notifier.join();
    dispatcher.notify(SIGNAL_RESOURCE_IMAGE);
    for (const Counting_Observer& observer : observers) {
        EXPECT_EQ(observer.calls, 1);
    }
}

// A real SIGUSR1 queued with a value reaches the dispatcher through the wait.
TEST(ResourceSignal, QueuedSignalValueReachesTheDispatcher)
{
    ASSERT_TRUE(kSigusr1Blocked);
    Log_Capture capture;
    Resource_Signal dispatcher;
    Counting_Observer observer;
    dispatcher.registerObserver(&observer, SIGNAL_RESOURCE_EVENT);

    // Because SIGUSR1 is blocked, a signal queued before the waiter starts waiting stays pending,
    // so it does not matter whether the thread or sigqueue runs first.
    std::thread waiter([&] { waitForSignalOnce(dispatcher); });
    union sigval value {};
    // The dispatcher receives this sival_int as the signal value, so it is treated like
    // handleSignal(SIGNAL_RESOURCE_EVENT).
    value.sival_int = SIGNAL_RESOURCE_EVENT;
    ASSERT_EQ(sigqueue(getpid(), SIGUSR1, value), 0);
    waiter.join();

    EXPECT_EQ(observer.calls, 1);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Signal rec'd event updated"));
}
