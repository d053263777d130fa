#pragma once
// The cloud command table: each command name with its handler and the object
// the handler works through.

#include "commands/command_environment.h"
#include "foundation/command_table.h"
#include "foundation/observer.h"

// "TEST", "UPLOAD_HOURS", "UPLOAD_LOG" and "UPLOAD_HISTOGRAMS" bound to the
// operational scheduler, "REMOTE_REBOOT" and "SWITCH_ENDPOINT" to the connect
// interactor (neither owned). Names are exact and case-sensitive.
Command_Table buildCommandTable(Observer_Iface* scheduler, Observer_Iface* connector,
                                const Command_Environment& environment = Command_Environment());
