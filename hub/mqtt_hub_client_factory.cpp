/*
 * Builds MQTT hub clients that share the factory's settings, rejecting unusable arguments before
 * any client exists and discarding one whose MQTT handle failed.
 */
#include "hub/mqtt_hub_client_factory.h"

#include <syslog.h>

#include "foundation/logger.h"
#include "hub/hub_topics.h"
#include "hub/mqtt_hub_client.h"

Mqtt_Hub_Client_Factory::Mqtt_Hub_Client_Factory(Mqtt_Hub_Settings settings)
    : settings_(std::move(settings))
{
}

std::unique_ptr<Hub_Client_Iface> Mqtt_Hub_Client_Factory::createFromDeviceAuth(
    const std::string& hubHost, const std::string& deviceId, Hub_Transport transport)
{
    if (hubHost.empty() || !isValidDeviceId(deviceId) || transport != Hub_Transport::MQTT) {
        logMessage(LOG_ERR, "Hub client: cannot create a client for host <%s>, device <%s>",
                   hubHost.c_str(), deviceId.c_str());
        return nullptr;
    }
    auto client = std::make_unique<Mqtt_Hub_Client>(settings_, hubHost, deviceId);
    // The caller only gets null here; the cause was already logged when the handle or its TLS
    // set-up failed.
    if (!client->valid()) {
        return nullptr;
    }
    return client;
}
