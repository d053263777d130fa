/*
 * Passes start-up's scheduler and connector observers, with the command environment, to
 * buildCommandTable and installs the resulting table on the cloud object.
 */
#include "service/register_cloud_commands.h"

#include "cloud/azure_cloud.h"
#include "commands/command_table.h"

void registerCloudCommands(Azure_Cloud& cloud, Observer_Iface* scheduler, Observer_Iface* connector,
                           const Command_Environment& environment)
{
    cloud.setCommandTable(buildCommandTable(scheduler, connector, environment));
}
