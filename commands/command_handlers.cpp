/*
 * Adapts the command runners to the Command_Handler shape. Each make<Name>Handler copies the
 * environment into its lambda, so later changes to the caller's environment do not reach it. The
 * log-upload factory instead captures a Log_Upload made once per factory call, so every invocation
 * of that handler shares its state. The handle<Name> functions build a default Command_Environment
 * on each call.
 */
#include "commands/command_handlers.h"

#include <memory>

#include "commands/histogram_upload.h"
#include "commands/log_upload.h"
#include "commands/remote_reboot.h"
#include "commands/short_commands.h"

Command_Handler makeTestHandler(const Command_Environment& environment)
{
    // The test and reboot runners take no observer or observable, so those arguments are dropped.
    return [environment](std::string message, Observer_Iface*, Observable_Iface*) {
        return runTestCommand(message, environment);
    };
}

Command_Handler makeUploadHoursHandler(const Command_Environment& environment)
{
    // Upload-hours and switch-endpoint pass the observer and observable through unchanged,
    // alongside the copied environment.
    return [environment](std::string message, Observer_Iface* scheduler, Observable_Iface* subject) {
        return runUploadHoursCommand(message, scheduler, subject, environment);
    };
}

Command_Handler makeSwitchEndpointHandler(const Command_Environment& environment)
{
    return [environment](std::string message, Observer_Iface* connector, Observable_Iface* subject) {
        return runSwitchEndpointCommand(message, connector, subject, environment);
    };
}

Command_Handler makeRemoteRebootHandler(const Command_Environment& environment)
{
    return [environment](std::string message, Observer_Iface*, Observable_Iface*) {
        return runRemoteRebootCommand(message, environment);
    };
}

Command_Handler makeUploadLogHandler(const Command_Environment& environment)
{
    // Held by shared_ptr so every copy of the lambda uses the same Log_Upload, which lives as long
    // as any copy.
    const std::shared_ptr<Log_Upload> upload = std::make_shared<Log_Upload>(environment);
    return [upload](std::string message, Observer_Iface*, Observable_Iface*) { return upload->handle(message); };
}

Command_Handler makeUploadHistogramsHandler(const Command_Environment& environment)
{
    return [environment](std::string message, Observer_Iface*, Observable_Iface*) {
        return runUploadHistogramsCommand(message, environment);
    };
}

std::string handleTest(std::string message, Observer_Iface*, Observable_Iface*)
{
    // Each call builds a fresh default environment; nothing is kept between calls.
    return runTestCommand(message, Command_Environment());
}

std::string handleUploadHours(std::string message, Observer_Iface* interactor, Observable_Iface* subject)
{
    return runUploadHoursCommand(message, interactor, subject, Command_Environment());
}

std::string handleSwitchEndpoint(std::string message, Observer_Iface* interactor, Observable_Iface* subject)
{
    return runSwitchEndpointCommand(message, interactor, subject, Command_Environment());
}

std::string handleRemoteReboot(std::string message, Observer_Iface*, Observable_Iface*)
{
    return runRemoteRebootCommand(message, Command_Environment());
}

std::string handleUploadLog(std::string message, Observer_Iface*, Observable_Iface*)
{
    // Never destroyed: an upload still running when the process ends is abandoned,
    // not waited for (it may stall for many minutes).
    static Log_Upload* const upload = new Log_Upload();
    // The pointer is set on the first call, and a function-local static is initialized only once,
    // even when calls race.
    return upload->handle(message);
}

std::string handleUploadHistograms(std::string message, Observer_Iface*, Observable_Iface*)
{
    return runUploadHistogramsCommand(message, Command_Environment());
}
