#pragma once
// The commands that run to completion in one call and talk only to their bound
// object: "TEST", "UPLOAD_HOURS" (the operational scheduler's forced upload)
// and "SWITCH_ENDPOINT" (the connect interactor). Each returns the answer text.

#include <string>

#include "commands/command_environment.h"
#include "foundation/observer.h"

// Answers HELLO WORLD to any message that parses.
std::string runTestCommand(const std::string& message, const Command_Environment& environment);

// Hands the forced-upload request {"compressionType", "triageValidation",
// "removeEvents", "uuid"} to the scheduler and answers from its "SUCCESS",
// "FAILED" or "WAIT".
std::string runUploadHoursCommand(const std::string& message, Observer_Iface* scheduler, Observable_Iface* subject,
                                  const Command_Environment& environment);

// Asks the connect interactor to switch endpoints; the subject's result flag
// tells the outcome, the interactor's text is the answer's extra text.
std::string runSwitchEndpointCommand(const std::string& message, Observer_Iface* connector,
                                     Observable_Iface* subject, const Command_Environment& environment);
