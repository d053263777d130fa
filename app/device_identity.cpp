/*
 * Holds three identity strings behind plain setters and getters. buildDeviceIdentity fills one
 * from the settings by pointing a single reader at two parameter paths in turn, reading each value
 * into a string.
 */
#include "app/device_identity.h"

#include <cctype>

Device_Identity::Device_Identity(const std::string& applicationId)
    : applicationId_(applicationId)
{
}

void Device_Identity::setSerial(const std::string& serial)
{
    serial_ = serial;
}

void Device_Identity::setBoardId(const std::string& boardId)
{
    boardId_ = boardId;
}

std::string Device_Identity::getApplicationId() const
{
    return applicationId_;
}

std::string Device_Identity::getSerial() const
{
    return serial_;
}

std::string Device_Identity::getBoardId() const
{
    return boardId_;
}

Device_Identity buildDeviceIdentity(Settings_Reader_Iface& parameters)
{
    Device_Identity identity("neloApp");

    std::string serial;
    parameters.setPointer("/data/General/Serial");
    // read's result is not checked, so serial is used whatever it holds after the call.
    parameters.read(serial);

    std::string boardId;
    parameters.setPointer("/data/Telemetry/BoardID");
    parameters.read(boardId);
    // Upper-cases byte by byte through unsigned char, because toupper on a negative char is
    // undefined; for example "ab12" becomes "AB12".
    for (char& c : boardId) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }

    identity.setBoardId(boardId);
    identity.setSerial(serial);
    return identity;
}
