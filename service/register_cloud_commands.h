#pragma once
// Start-up's installation of the command table into the cloud object: the one
// place where the commands meet the cloud, so neither layer includes the other.

#include "commands/command_environment.h"
#include "foundation/observer.h"

class Azure_Cloud;

// Replaces the cloud object's table with the six commands, bound to the
// operational scheduler and the connect interactor (neither owned).
void registerCloudCommands(Azure_Cloud& cloud, Observer_Iface* scheduler, Observer_Iface* connector,
                           const Command_Environment& environment = Command_Environment());
