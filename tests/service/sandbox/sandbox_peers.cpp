/*
 * Builds everything the service talks to in the sandbox and prepares what it reads when it starts.
 * Network_Peers holds the provisioning service, the broker and the hub, bound to loopback
 * addresses or built on the far side of a delay line. Sandbox_Peers then opens the device
 * terminals and the machine's web service, and installs the test CA as the system's trust store.
 * It also writes the endpoint configuration and schemas, sets the twin, and scripts the modem's AT
 * replies. decodeReport and commandResponse unwrap the JSON bodies the hub received.
 */
#include "tests/service/sandbox/sandbox_peers.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/base64.h"
#include "foundation/platform.h"
#include "foundation/zlib_compression.h"
#include "tests/service/sandbox/service_sandbox.h"

using nlohmann::json;

namespace {

// An operational schema that takes the report's usual members, and a twin
// schema for the machine parameters.
const char* kOperationalSchema = R"({"type": "object", "required": ["Serial#"], "properties": {
  "Serial#": {"type": "string"}, "BoardId#": {"type": "string"}, "CreatedDateTime": {"type": "string"},
  "Connection": {"type": "object"}, "MachineMeter": {"type": "integer"},
  "FilesStoredOnDevice": {"type": "integer"},
  "RecordedEvents": {"type": "array", "items": {"type": "object", "required": ["UUID", "IsActive"]}}}})";
const char* kTwinSchema = R"({"type": "object", "properties": {
  "Telemetry": {"type": "object"}, "General": {"type": "object"}}})";

// Addresses of the primary hub, the secondary hub and the provisioning service.
const std::vector<std::string> kLoopbackAddresses{"127.0.0.2", "127.0.0.3", "127.0.0.4"};

// Each hub's broker listens on port 8883 at its own address, with the test CA's server certificate
// and key.
Broker_Tls_Files brokerTls(const Test_Certificates& certificates, const std::string& address)
{
    Broker_Tls_Files files{certificates.caFile(), certificates.serverCertFile(), certificates.serverKeyFile()};
    files.bindAddress = address;
    files.port = 8883;
    return files;
}

// The hub keys the provisioning service issues, which the broker's auth plugin checks tokens against.
const char* kDeviceKeysFile = "/mnt/rig/device-keys";

// The provisioning service answers under the global endpoint's host name on port 443 at its own
// address, writing the keys it issues to the file the broker's auth checks.
Fake_Provisioning_Service::Options provisioningOptions(const Test_Certificates& certificates,
                                                      const std::string& address)
{
    Fake_Provisioning_Service::Options options;
    options.keysFile = kDeviceKeysFile;
    options.host = platform::kProvisioningGlobalEndpoint;
    options.bindAddress = address;
    options.port = 443;
    options.certFile = certificates.serverCertFile();
    options.keyFile = certificates.serverKeyFile();
    options.caFile = certificates.caFile();
    return options;
}

// The test CA as the system's trust store: libcurl's bundle and the CA
// directory's hashed name.
void trustTestCa(const std::string& caFile)
{
    // The bundle is overwritten with the test CA alone.
    const std::string ca = Service_Sandbox::readFile(caFile);
    Service_Sandbox::writeFile("/etc/ssl/certs/ca-certificates.crt", ca);
    // openssl prints the subject hash followed by a newline; the CA directory looks a certificate
    // up as "<hash>.0".
    FILE* pipe = popen(("openssl x509 -hash -noout -in '" + caFile + "'").c_str(), "r");
    char hash[64] = {0};
    const bool read = pipe != nullptr && fgets(hash, sizeof hash, pipe) != nullptr;
    if (pipe != nullptr) {
        pclose(pipe);
    }
    // A failed popen or read leaves the name empty, and the throw reaches SetUpTestSuite's catch.
    std::string name = read ? hash : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
        name.pop_back();
    }
    if (name.empty()) {
        throw std::runtime_error("sandbox: no hash of the test CA");
    }
    Service_Sandbox::writeFile("/etc/ssl/certs/" + name + ".0", ca);
}

// The peers across the network, on the far side of the line when there is
// one; the host names lead there.
std::unique_ptr<Network_Peers> networkPeers(Delay_Line* line, const Test_Certificates& certificates)
{
    // Without a line, index 0 is the primary hub, 1 the secondary and 2 provisioning, as
    // kLoopbackAddresses lists them.
    if (line == nullptr) {
        return std::make_unique<Network_Peers>(certificates, kLoopbackAddresses);
    }
    const std::vector<std::string> addresses{Delay_Line::peerAddress(0), Delay_Line::peerAddress(1),
                                             Delay_Line::peerAddress(2)};
    // writeHosts points the host names at the peer-side addresses, and onPeerSide builds the peers
    // there.
    Service_Sandbox::writeHosts(addresses);
    return line->onPeerSide([&] { return std::make_unique<Network_Peers>(certificates, addresses); });
}

} // namespace

// Index 1 is unused here. Members are built in declaration order, so broker must be declared ahead
// of hub, whose initializer reads broker.port().
Network_Peers::Network_Peers(const Test_Certificates& certificates, const std::vector<std::string>& addresses)
    : provisioning(provisioningOptions(certificates, addresses.at(2))),
      broker(brokerTls(certificates, addresses.at(0)), Broker_Auth{kDeviceKeysFile}),
      hub(broker.port(), kDeviceId)
{
}

// network needs certificates built first, and provisioning, broker and hub refer into network, so
// the class must declare them in this order.
Sandbox_Peers::Sandbox_Peers(Delay_Line* line)
    : syslog("/dev/log"),
      tpm(),
      modem(),
      webService(8888),
      certificates({kPrimaryHub, kSecondaryHub, platform::kProvisioningGlobalEndpoint}),
      network(networkPeers(line, certificates)),
      provisioning(network->provisioning),
      broker(network->broker),
      hub(network->hub)
{
    // Any other numbering throws, and the message then fails each phase through setUpError.
    if (tpm.devicePath() != "/dev/pts/0" || modem.path() != "/dev/pts/1") {
        throw std::runtime_error("sandbox: the TPM and modem are not pts/0 and pts/1 but " + tpm.devicePath() +
                                 " and " + modem.path());
    }
    trustTestCa(certificates.caFile());
    // Each ID scope assigns the device to its own hub: primary scope to the primary hub, secondary
    // scope to the secondary.
    provisioning.setScript(kPrimaryScope, Fake_Provisioning_Service::assigned(kDeviceId, kPrimaryHub));
    provisioning.setScript(kSecondaryScope, Fake_Provisioning_Service::assigned(kDeviceId, kSecondaryHub));
    // The stage names reach reports as their "stage" property; the phases expect "prod-primary"
    // after a failed switch.
    Service_Sandbox::writeFile("/mnt/data/NeloConfig.json", json{{"iothub_endpoint_primary", kPrimaryHub},
                                                                 {"id_scope_primary", kPrimaryScope},
                                                                 {"stage_name_primary", "prod-primary"},
                                                                 {"iothub_endpoint_secondary", kSecondaryHub},
                                                                 {"id_scope_secondary", kSecondaryScope},
                                                                 {"stage_name_secondary", "prod-secondary"}}
                                                                .dump());
    Service_Sandbox::writeFile("/opt/zem/schema.json", kOperationalSchema);
    Service_Sandbox::writeFile("/opt/zem/TwinSchema.json", kTwinSchema);
    // The twin starts at desired version 1 with nothing reported.
    hub.setTwin({{"desired", {{"$version", 1}}}, {"reported", json::object()}});

    // Each scripted AT command gets a fixed reply ending in OK.
    modem.answer("AT+GSN\r", "\r\n867698041234567\r\n\r\nOK\r\n");
    modem.answer("AT+QCCID\r", "\r\n+QCCID: 89014103211118510720\r\n\r\nOK\r\n");
    modem.answer("AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n");
    modem.answer("AT+CFUN=1\r", "\r\nOK\r\n");
    modem.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    modem.answer("AT+CSQ\r", "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
    modem.answer("AT+QCSQ\r", "\r\n+QCSQ: \"CAT-M1\",-75,-102,80,-11\r\n\r\nOK\r\n");
    modem.answer("AT+QLTS=1\r", "\r\n+QLTS: \"2026/12/12,12:00:00+00,0\"\r\n\r\nOK\r\n");
    // The machine starts unregistered; a phase swaps in parameters(true) to keep the registration
    // the service wrote.
    webService.setData("/parameters", parameters(false));
    webService.setData("/events", {{"RecordedEvents",
                                    {{{"UUID", "ev-1"}, {"Name", "Door open"}, {"IsActive", false}},
                                     {{"UUID", "ev-2"}, {"Name", "Low oil"}, {"IsActive", false}}}}});
}

json Sandbox_Peers::parameters(bool registered)
{
    // Every value is a string, booleans and numbers included; each interval is 21600 s.
    return {{"Telemetry",
             {{"Wifi", "false"},
              {"CellEnable", "true"},
              {"TPMRegistered", registered ? "true" : "false"},
              {"NetworkTimeUpdateInterval", "21600"},
              {"OperationalDataUploadIntervalSeconds", "21600"},
              {"ShadowUploadIntervalSeconds", "21600"}}},
            {"General", {{"Serial", "SN-1001"}, {"Model", "M-7"}, {"MachineMeter", "1234"}}}};
}

// Returns the bodies of POSTs to exactly path, in the order posts() lists them.
std::vector<std::string> Sandbox_Peers::postsTo(const std::string& path) const
{
    std::vector<std::string> bodies;
    for (const Fake_Web_Service::Request& request : webService.posts()) {
        if (request.path == path) {
            bodies.push_back(request.body);
        }
    }
    return bodies;
}

// Returns false at the first step that fails, leaving report partly filled. A compressed report's
// data is base64 of zlib bytes: compressedSize counts the decoded bytes, and plainSize the text
// after decompressing.
bool decodeReport(const Hub_Message& message, Decoded_Report& report)
{
    const json body = json::parse(message.body(), nullptr, false);
    if (!body.is_object() || !body.contains("data") || !body["data"].is_string()) {
        return false;
    }
    report.compressed = message.property("compressed") == "true";
    report.text = body["data"].get<std::string>();
    if (report.compressed) {
        std::string deflated;
        Zlib_Compression zlib;
        if (!base64Decode(report.text, deflated)) {
            return false;
        }
        report.compressedSize = deflated.size();
        report.text = deflated;
        // Decompresses in place; any nonzero result rejects the report.
        if (zlib.decompress(report.text) != 0) {
            return false;
        }
    }
    report.plainSize = report.text.size();
    const json document = json::parse(report.text, nullptr, false);
    if (!document.is_object()) {
        return false;
    }
    const auto events = document.find("RecordedEvents");
    // Counts 0 when RecordedEvents is absent or not an array.
    report.events = events != document.end() && events->is_array() ? events->size() : 0;
    return true;
}

json commandResponse(const Hub_Message& message)
{
    const json body = json::parse(message.body(), nullptr, false);
    if (body.is_object() && body.contains("data") && body["data"].is_string()) {
        // Data that is not JSON becomes a discarded value; a body without a data string is
        // returned as parsed.
        return json::parse(body["data"].get<std::string>(), nullptr, false);
    }
    return body;
}
