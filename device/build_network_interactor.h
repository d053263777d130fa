#pragma once
// Composes the network manager over the board's network hardware.

#include "device/get_network_interactor.h"

class AT_Drv_Iface;

// On its first call builds, once for the process: the GPIO outputs 28 (Wi-Fi
// power), 58 and 59 (modem), the Wi-Fi control with its configuration file in
// /tmp, the ppp link and the machine-parameter client. Returns a manager over
// them and the modem's AT driver. The board's defaults apply unless a test
// points system and webService elsewhere.
Get_Network_Interactor buildNetworkInteractor(AT_Drv_Iface* modem, const System_Access& system = System_Access(),
                                              const Web_Service_Address& webService = Web_Service_Address());
