#pragma once
// Report part with the network in use: {"Connection": {"Type": "WiFi"}} ("Cell",
// "None", "Other", or empty before the network manager's first decision).

#include "device/get_network_interactor.h"
#include "foundation/report_steps.h"

class Get_Network_Type : public Report_Generator_Iface {
public:
    // network is not owned.
    explicit Get_Network_Type(Get_Network_Interactor* network);

    std::string generate(int& status) override;

private:
    Get_Network_Interactor* network_;
};
