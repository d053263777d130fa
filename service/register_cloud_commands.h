#pragma once
// Start-up's wiring of the cloud commands: the command table, with the
// operational scheduler (forced uploads) and the connect interactor (endpoint
// switch, reboot) as the objects its handlers work through.

#include "cloud/azure_cloud.h"
#include "foundation/observer.h"

// Installs the table into the cloud object; neither pointer is owned.
void registerCloudCommands(Azure_Cloud& cloud, Observer_Iface* scheduler, Observer_Iface* connect);
