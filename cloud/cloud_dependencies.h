#pragma once
// What the cloud object reaches outside the process: the hub, the provisioning
// service, the endpoint configuration file, the machine's web service and the
// clock for its waits. The defaults are production's; tests point them at
// fakes, temp files and local servers.

#include <chrono>
#include <string>

#include "cloud/status_resend.h"
#include "foundation/platform.h"
#include "foundation/sleeper.h"
#include "foundation/web_service_address.h"
#include "hub/default_factories.h"

struct Cloud_Dependencies {
    // Not owned. Null: no hub client can be created (connect fails).
    Hub_Client_Factory_Iface* hubs = &defaultHubClientFactory();
    // Not owned. Null: no provisioning service is reachable (registrations fail).
    Provisioning_Client_Factory_Iface* provisioning = &defaultProvisioningFactory();
    std::string configPath = platform::kConfigFile;
    std::string provisioningEndpoint = platform::kProvisioningGlobalEndpoint;
    Web_Service_Address webService;
    // Not owned: the command worker's and the registrations' waits.
    Sleeper_Iface* sleeper = &defaultSleeper();
    // A reported status the hub has not confirmed goes again after a wait that
    // doubles from the first to the maximum, or when unanswered on a live link
    // for the bound.
    std::chrono::milliseconds statusResendFirst = Status_Resend::kFirstWait;
    std::chrono::milliseconds statusResendMaximum = Status_Resend::kMaxWait;
    std::chrono::milliseconds statusNoAnswerBound = Status_Resend::kNoAnswerBound;
    // How long a connect waits for the hub to accept the device: room for the
    // link's first connect attempt (30 s at most) and its retry after a wait
    // of up to 30 s; against a hub that refuses at once, two or more attempts.
    std::chrono::milliseconds hubAcceptWait{60000};
};
