#pragma once
// Creates MQTT hub clients with one set of connection settings.

#include "hub/hub_client.h"
#include "hub/mqtt_hub_settings.h"

class Mqtt_Hub_Client_Factory : public Hub_Client_Factory_Iface {
public:
    explicit Mqtt_Hub_Client_Factory(Mqtt_Hub_Settings settings = {});

    // Null for an empty hub host, a device id unfit for topics, a transport
    // other than MQTT, or a handle that cannot be set up (a missing CA file).
    std::unique_ptr<Hub_Client_Iface> createFromDeviceAuth(const std::string& hubHost,
                                                           const std::string& deviceId,
                                                           Hub_Transport transport) override;

private:
    Mqtt_Hub_Settings settings_;
};
