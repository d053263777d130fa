/*
 * Builds a fresh curl client for address on each call, writes value at path and returns the
 * write's status. The reply text is discarded.
 */
#include "device/modem_parameter.h"

#include "foundation/curl_data_transfer.h"
#include "foundation/ws_parameters.h"

int writeModemParameter(const Web_Service_Address& address, const std::string& path, const std::string& value)
{
    Curl_Data_Transfer transfer;
    WS_Parameters parameters(address.host, address.port, &transfer, WS_RESOURCE_PARAMETERS, "/data");
    std::string result;
    return parameters.write(result, path, value);
}
