/*
 * Wraps an application-state object it does not own; runTimeAtLeast compares the recorded run
 * time, and discardState passes the call on.
 */
#include "app/application_state_interactor.h"

Application_State_Interactor::Application_State_Interactor(Application_State_Iface* state)
    : state(state), running(true)
{
}

bool Application_State_Interactor::runTimeAtLeast(int seconds)
{
    // Written as not-less-than, so a run time equal to seconds counts as at least.
    return !(state->runTimeSeconds() < seconds);
}

void Application_State_Interactor::discardState()
{
    state->discardState();
}
