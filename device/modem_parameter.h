#pragma once
// Writes one modem fact to a machine parameter of the local web service, with
// a client built for the one call.

#include <string>

#include "foundation/web_service_address.h"

// Writes value to path (e.g. "/parameters/Telemetry/IMEI"); 0 on success.
int writeModemParameter(const Web_Service_Address& address, const std::string& path, const std::string& value);
