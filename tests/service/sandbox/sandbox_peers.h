#pragma once
// The board's peers inside the sandbox, as the production paths reach them:
// the syslog socket, the software TPM (pts/0), the modem (pts/1), the
// machine's web service on localhost:8888, the provisioning service on 443
// and the hub's broker on 8883 under their production host names (TLS with a
// test CA placed as the system's; the broker admits a device only with a
// token signed by the key the provisioning service issued it), the hub
// played on the broker's plain listener; plus the endpoint configuration and the schemas. Build after the
// Service_Sandbox.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hub/hub_message.h"
#include "tests/service/sandbox/syslog_collector.h"
#include "tests/support/broker_runner.h"
#include "tests/support/delay_line.h"
#include "tests/support/fake_provisioning_service.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/hub_harness.h"
#include "tests/support/pty_modem.h"
#include "tests/support/swtpm_runner.h"
#include "tests/support/test_certificates.h"

// Host names and ID scopes of the endpoint configuration, and the device.
inline const std::string kPrimaryHub = "hub-primary.example.net";
inline const std::string kSecondaryHub = "hub-secondary.example.net";
inline const std::string kPrimaryScope = "0ne000PRIM1";
inline const std::string kSecondaryScope = "0ne000SECN2";
inline const std::string kDeviceId = "sandbox-device-1";

// The peers that the device reaches over the network.
struct Network_Peers {
    Network_Peers(const Test_Certificates& certificates, const std::vector<std::string>& addresses);

    Fake_Provisioning_Service provisioning;
    Broker_Runner broker;
    Hub_Harness hub;
};

struct Sandbox_Peers {
    // Throws std::runtime_error when a peer cannot start.
    explicit Sandbox_Peers(Delay_Line* line = nullptr);

    // The machine parameters served, with "TPMRegistered" as given.
    static nlohmann::json parameters(bool registered);
    // The bodies the web service received as POSTs to path.
    std::vector<std::string> postsTo(const std::string& path) const;

    Syslog_Collector syslog;
    Swtpm_Runner tpm;
    Pty_Modem modem;
    Fake_Web_Service webService;
    Test_Certificates certificates;
    std::unique_ptr<Network_Peers> network;
    Fake_Provisioning_Service& provisioning;
    Broker_Runner& broker;
    Hub_Harness& hub;
};

// An operational report as the hub received it: {"data": Base64 of the
// deflated report} when compressed.
struct Decoded_Report {
    bool compressed = false;
    std::string text;          // the report's JSON
    std::size_t plainSize = 0; // bytes of JSON
    std::size_t compressedSize = 0;
    std::size_t events = 0;
};
bool decodeReport(const Hub_Message& message, Decoded_Report& report);

// A command response as published: the document, or {"data": "<document>"}.
nlohmann::json commandResponse(const Hub_Message& message);
