#pragma once
// The start-up of the cloud link. The previous run's saved commands are
// queued, or its state dropped when it ran less than 120 s, before the first
// connect: the hub hands over the commands it held for the device as soon as
// it accepts the device, and those join the saved ones (and the worker, which
// starts with the connect) instead of taking their saved copy's place.

#include "app/application_state_interactor.h"
#include "cloud/azure_cloud.h"
#include "cloud/connect_interactor.h"

// Returns once the cloud is connected.
void recoverCommandsAndConnect(Application_State_Interactor& stateKeeper, Azure_Cloud& cloud,
                               Connect_Interactor& connector);
