#pragma once
// Steps of start-up that wait without end until they succeed: the service has
// nothing to do offline or unregistered.

#include <functional>

#include "foundation/command_runner.h"
#include "foundation/sleeper.h"

// Lets the first network step settle (10 s), then polls connected once a second.
void waitUntilOnline(const std::function<bool()>& connected, Sleeper_Iface& sleeper);

// The TPM device command run before every registration pass.
constexpr const char* kTpmChownCommand = "sudo /usr/bin/chown nelo /dev/tpm0";

// Each pass: the chown command (its status ignored), one registration
// attempt, a 1 s sleep; ends after the pass whose result is not negative
// (0 both, 1 primary only, 2 secondary only) and returns that result.
int registerUntilDone(const std::function<int()>& ensureRegistered, Command_Runner_Iface& runner,
                      Sleeper_Iface& sleeper);
