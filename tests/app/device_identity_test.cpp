#include <gtest/gtest.h>

#include "app/device_identity.h"
#include "tests/support/fake_settings.h"

TEST(DeviceIdentity, BuiltFromParametersWithBoardIdUpperCased)
{
    Fake_Settings_Reader parameters;
    parameters.answer("/data/General/Serial", 0, "sn-42a");
    parameters.answer("/data/Telemetry/BoardID", 0, "ab12-cd\xc3\xa9");
    const Device_Identity identity = buildDeviceIdentity(parameters);
    EXPECT_EQ(identity.getApplicationId(), "neloApp");
    EXPECT_EQ(identity.getSerial(), "sn-42a");
    // ASCII letters only: digits, the hyphen and UTF-8 bytes stay as they are
    EXPECT_EQ(identity.getBoardId(), "AB12-CD\xc3\xa9");
}

TEST(DeviceIdentity, FailedReadsLeaveTheClientsFailureText)
{
    Fake_Settings_Reader parameters; // answers every pointer with "path not found"
    const Device_Identity identity = buildDeviceIdentity(parameters);
    EXPECT_EQ(identity.getApplicationId(), "neloApp");
    EXPECT_EQ(identity.getSerial(), "JSON pointer path not found: /data/General/Serial");
    EXPECT_EQ(identity.getBoardId(), "JSON POINTER PATH NOT FOUND: /DATA/TELEMETRY/BOARDID");
}
