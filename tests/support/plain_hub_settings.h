#pragma once
// Settings of the real hub client for a test broker's plain listener on
// loopback, reconnecting after retryMinimum to retryMaximum.

#include <chrono>

#include "hub/mqtt_hub_settings.h"

inline Mqtt_Hub_Settings plainHubSettings(int port,
                                          std::chrono::milliseconds retryMinimum = std::chrono::milliseconds{20},
                                          std::chrono::milliseconds retryMaximum = std::chrono::milliseconds{50})
{
    Mqtt_Hub_Settings settings;
    settings.connectHost = "127.0.0.1";
    settings.port = port;
    settings.tls = Mqtt_Hub_Settings::Tls::NONE;
    settings.retryMinimum = retryMinimum;
    settings.retryMaximum = retryMaximum;
    return settings;
}
