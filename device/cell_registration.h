#pragma once
// The modem's network registration (AT+CREG?) as text, for the network manager
// and the machine parameter "Telemetry/CellRegistrationStatus", which is
// written only when the text changes.

#include <mutex>
#include <string>

#include "device/at_drv_iface.h"
#include "device/modem_parameter.h"

class Cell_Registration {
public:
    explicit Cell_Registration(AT_Drv_Iface* modem, Web_Service_Address webService = Web_Service_Address());

    // 0 with {"CellRegistrationStatus": text} in status (also when the
    // parameter write failed); -1 when the modem gave no usable answer.
    int checkRegistration(std::string& status);

    // The text for a +CREG stat value.
    static std::string statusText(int stat);

private:
    AT_Drv_Iface* modem_;
    Web_Service_Address webService_;

    // The last text written, shared by every instance for the process's life.
    static std::mutex writtenMutex_;
    static std::string lastWritten_;
};
