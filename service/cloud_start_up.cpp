/*
 * Decides from the previous run's length whether its saved command state is restored into the
 * cloud or discarded, and only then starts connecting with backoff.
 */
#include "service/cloud_start_up.h"

#include <syslog.h>

#include "foundation/logger.h"

void recoverCommandsAndConnect(Application_State_Interactor& stateKeeper, Azure_Cloud& cloud,
                               Connect_Interactor& connector)
{
    if (stateKeeper.runTimeAtLeast(120)) {
        cloud.recoverCommandState();
    } else {
        logMessage(LOG_INFO, "Last app run time < 120s, discard app state.");
        stateKeeper.discardState();
    }
    connector.connectWithBackoff();
}
