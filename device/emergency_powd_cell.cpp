/*
 * Sends the power-down command through the AT driver; a failed send is only logged, never reported
 * to the caller.
 */
#include "device/emergency_powd_cell.h"

#include <string>

#include <syslog.h>

#include "foundation/logger.h"

Emergency_Powd_Cell::Emergency_Powd_Cell(AT_Drv_Iface* modem) : modem_(modem) {}

void Emergency_Powd_Cell::powerDown()
{
    std::string reply;
    if (modem_->sendCommand("AT+QPOWD=1\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +QPOWD to cell device failed.");
    }
}
