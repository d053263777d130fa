#pragma once
// The six cloud command handlers. make<Name>Handler binds a handler to an
// environment (tests use their own servers, directories and clocks); the
// handle<Name> functions are the board's handlers, over the default environment.

#include <string>

#include "commands/command_environment.h"
#include "foundation/command_table.h"
#include "foundation/observer.h"

Command_Handler makeTestHandler(const Command_Environment& environment);
Command_Handler makeUploadHoursHandler(const Command_Environment& environment);
Command_Handler makeSwitchEndpointHandler(const Command_Environment& environment);
Command_Handler makeRemoteRebootHandler(const Command_Environment& environment);
// Each handler made keeps its own log-upload state.
Command_Handler makeUploadLogHandler(const Command_Environment& environment);
Command_Handler makeUploadHistogramsHandler(const Command_Environment& environment);

std::string handleTest(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
std::string handleUploadHours(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
std::string handleSwitchEndpoint(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
std::string handleRemoteReboot(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
// Shares one log-upload state with every other call in the process.
std::string handleUploadLog(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
std::string handleUploadHistograms(std::string message, Observer_Iface* interactor, Observable_Iface* subject);
