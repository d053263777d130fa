#pragma once
// How the provisioning client reaches the provisioning service. The defaults
// are production's: the global endpoint itself on port 443, TLS verified
// against the system's CA store.

#include <chrono>
#include <string>

struct Provisioning_Settings {
    int port = 443;
    // libcurl's connect-to entry ("host:port:address:port"): connect elsewhere
    // while TLS still checks the service's own name. Empty in production.
    std::string connectTo;
    // The CA certificates (PEM) trusted; empty means the system's store.
    std::string caFile;
    std::string apiVersion = "2019-03-31";
    std::chrono::milliseconds connectTimeout{10000};
    // Bound of one whole request, answer included.
    std::chrono::milliseconds requestTimeout{30000};
    // Wait before polling again when the service names none (Retry-After).
    std::chrono::milliseconds pollWait{2000};
};
