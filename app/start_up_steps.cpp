/*
 * Start-up loops that block until the network is up and until registration succeeds, waiting
 * through the sleeper.
 */
#include "app/start_up_steps.h"

#include <chrono>

void waitUntilOnline(const std::function<bool()>& connected, Sleeper_Iface& sleeper)
{
    sleeper.sleepFor(std::chrono::seconds(10));
    // There is no timeout: while connected keeps returning false, this never returns.
    while (!connected()) {
        sleeper.sleepFor(std::chrono::seconds(1));
    }
}

int registerUntilDone(const std::function<int()>& ensureRegistered, Command_Runner_Iface& runner,
                      Sleeper_Iface& sleeper)
{
    int result = -1;
    while (result < 0) {
        runner.run(kTpmChownCommand);
        // The one-second sleep below runs even after the successful pass.
        result = ensureRegistered();
        sleeper.sleepFor(std::chrono::seconds(1));
    }
    return result;
}
