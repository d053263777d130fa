#pragma once
// The document every cloud command answers with: status and detail codes with
// their names, the detail's message (plus an extra text), the command's message
// UUID and the time the answer was built.

#include <string>

#include "foundation/web_service_address.h"

// Serialised compactly with the members in byte order of their names. An empty
// uuid gives "message_UUID": null. The timestamp's format follows the machine
// parameter read from the web service at webService. Text that is not UTF-8 is
// replaced, never thrown on.
std::string buildCommandResponse(int status, int detail, const std::string& extra, const std::string& uuid,
                                 const Web_Service_Address& webService = Web_Service_Address());
