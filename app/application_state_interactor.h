#pragma once
// Main's keeper of the application state: how long the previous run lasted,
// and dropping what it saved.

#include "foundation/application_state_iface.h"

class Application_State_Interactor {
public:
    // state is not owned.
    explicit Application_State_Interactor(Application_State_Iface* state);

    // True unless the previous run, by the state file, lasted less than
    // seconds (an unreadable run time counts as less).
    bool runTimeAtLeast(int seconds);
    void discardState();

    Application_State_Iface* state;
    bool running;
};
