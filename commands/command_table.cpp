/*
 * Builds a new table on each call. Each command name gets a handler made from the same
 * environment, paired with whichever observer pointer it works through. The pointers are stored as
 * given, so they must outlive the table.
 */
#include "commands/command_table.h"

#include "commands/command_handlers.h"

Command_Table buildCommandTable(Observer_Iface* scheduler, Observer_Iface* connector,
                                const Command_Environment& environment)
{
    Command_Table table;
    table["TEST"] = {makeTestHandler(environment), scheduler};
    table["UPLOAD_HOURS"] = {makeUploadHoursHandler(environment), scheduler};
    table["REMOTE_REBOOT"] = {makeRemoteRebootHandler(environment), connector};
    table["SWITCH_ENDPOINT"] = {makeSwitchEndpointHandler(environment), connector};
    table["UPLOAD_LOG"] = {makeUploadLogHandler(environment), scheduler};
    table["UPLOAD_HISTOGRAMS"] = {makeUploadHistogramsHandler(environment), scheduler};
    return table;
}
