#pragma once
// Who the reports come from: the application id, the machine's serial number
// and the controller board's id (read once per run from the machine parameters).

#include <string>

#include "foundation/settings.h"

class Device_Identity {
public:
    explicit Device_Identity(const std::string& applicationId);

    void setSerial(const std::string& serial);
    void setBoardId(const std::string& boardId);
    std::string getApplicationId() const;
    std::string getSerial() const;
    std::string getBoardId() const;

private:
    std::string applicationId_;
    std::string serial_;
    std::string boardId_;
};

// Identity "neloApp" with the serial from "/data/General/Serial" and the board
// id from "/data/Telemetry/BoardID", upper-cased, read through parameters. A
// failed read leaves the client's failure text in the field.
Device_Identity buildDeviceIdentity(Settings_Reader_Iface& parameters);
