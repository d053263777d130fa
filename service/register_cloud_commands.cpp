#include "service/register_cloud_commands.h"

#include "commands/command_table.h"

void registerCloudCommands(Azure_Cloud& cloud, Observer_Iface* scheduler, Observer_Iface* connect)
{
    cloud.setCommandTable(buildCommandTable(scheduler, connect));
}
