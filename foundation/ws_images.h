#pragma once
// Sends commands to image (or other) resources of the local web service: POST
// of {"filename": value} to the path followed by "/" and the action.

#include <string>

#include "foundation/data_transfer.h"
#include "foundation/settings.h"

class WS_Images : public Settings_Writer_Iface {
public:
    // transfer is not owned; action is the last URL segment ("update", "reboot", "reset").
    WS_Images(const std::string& host, int port, Data_Transfer* transfer, const std::string& action);

    // Returns 0, the transfer's nonzero result, or -1 for a refused value or path;
    // result is never written and the reply is not inspected.
    int write(std::string& result, const std::string& path, const std::string& value) override;

private:
    std::string host_;
    int port_;
    Data_Transfer* transfer_;
    std::string action_;
};
