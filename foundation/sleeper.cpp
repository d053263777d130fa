/*
 * Blocks the calling thread for real; defaultSleeper hands out one function-local static instance.
 */
#include "foundation/sleeper.h"

#include <thread>

void Thread_Sleeper::sleepFor(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

Sleeper_Iface& defaultSleeper()
{
    static Thread_Sleeper sleeper;
    return sleeper;
}
