#pragma once
// The policy for getting and staying connected: which endpoint to try, how
// long to wait after a failure, and when to move between the primary and the
// secondary endpoint. As an observer it switches endpoints on request.

#include "cloud/connect_cloud_iface.h"
#include "foundation/observer.h"
#include "foundation/sleeper.h"

class Connect_Interactor : public Observer_Iface {
public:
    // cloud is not owned.
    explicit Connect_Interactor(Connect_Cloud_Iface* cloud, Sleeper_Iface& sleeper = defaultSleeper());

    // Returns 0 once the cloud is connected; never gives up.
    int connectWithBackoff();
    int disconnect();
    // Switches to the other endpoint: a text in argument and 1 (switched) or
    // 0 in the subject's result. Either pointer may be null.
    void update(Observable_Iface* subject, Observer_Argument* argument) override;

private:
    Connect_Cloud_Iface* cloud_;
    Sleeper_Iface& sleeper_;
    int endpoint_ = 0; // 0 primary, 1 secondary
};
