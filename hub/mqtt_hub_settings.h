#pragma once
// Where and how the MQTT hub client connects. The defaults are production's:
// the hub host itself on port 8883, TLS verified against the system's CA store.

#include <chrono>
#include <cstddef>
#include <string>

class Hub_Credential_Iface;

struct Mqtt_Hub_Settings {
    enum class Tls { SYSTEM_CA, CA_FILE, NONE };

    // Address to connect to; empty means the hub host.
    std::string connectHost;
    int port = 8883;
    Tls tls = Tls::SYSTEM_CA;
    // The CA certificate (PEM) trusted when tls is CA_FILE.
    std::string caFile;
    // How long a connection attempt may take until the hub accepts it (TCP,
    // TLS and the MQTT handshake); one that takes longer is given up and retried.
    std::chrono::milliseconds connectTimeout{30000};
    // Bounds of the random wait before a reconnection attempt; the first one
    // after a link that was up goes at once.
    std::chrono::milliseconds retryMinimum{1000};
    std::chrono::milliseconds retryMaximum{30000};
    // A twin request the hub answers "too many requests" (429) or with a server
    // error (5xx) is asked again after a wait that doubles from the first bound
    // up to the second.
    std::chrono::milliseconds twinRetryFirst{1000};
    std::chrono::milliseconds twinRetryMaximum{60000};
    // Cloud-to-device messages waiting for the message callback, at most.
    std::size_t cloudMessageQueueLimit = 64;
    // Source of the connection password; none sends no password.
    Hub_Credential_Iface* credentials = nullptr;
};
