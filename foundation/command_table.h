#pragma once
// The cloud commands as the cloud link sees them: each command name maps to the
// function that runs it and the long-lived object that function works through.
// The firmware job is started through an installed runner for the same reason:
// the cloud link sits below the code that implements both.

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "foundation/handoff_lock.h"
#include "foundation/observer.h"

// Runs one command message; returns the serialised command response, or "" to
// drop the command.
using Command_Handler =
    std::function<std::string(std::string message, Observer_Iface* interactor, Observable_Iface* subject)>;

// Command name (exact, case-sensitive) -> handler and the object bound to it.
using Command_Table = std::map<std::string, std::pair<Command_Handler, Observer_Iface*>>;

// Runs a firmware-update job on a thread of its own; it reports each step to
// reporter and releases lock when it ends.
using Fota_Job_Runner =
    std::function<void(std::string jobId, std::string jobDocument, Observer_Iface* reporter, Handoff_Lock* lock)>;
