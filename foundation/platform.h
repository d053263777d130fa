#pragma once
// Fixed paths and addresses of the board, in one place so that tests can point
// the classes that use them at temp directories and local servers instead.

namespace platform {

// The machine's local web service.
constexpr const char* kWebServiceHost = "localhost";
constexpr int kWebServicePort = 8888;

// Files of the service.
constexpr const char* kConfigFile = "/mnt/data/NeloConfig.json";
constexpr const char* kSchemaFile = "/opt/zem/schema.json";
constexpr const char* kTwinSchemaFile = "/opt/zem/TwinSchema.json";
constexpr const char* kStateDirectory = "/tmp";
constexpr const char* kStateFile = "/tmp/telemetry_application_state.json";
constexpr const char* kPidFile = "/run/telemetry_app.pid";
// Scratch files and archives of the upload commands (RAM on the board).
constexpr const char* kTempDirectory = "/tmp";
// Logs of the machine's user interface that the log upload reads.
constexpr const char* kLogDirectory = "/mnt/media/log/";
// Where a firmware job downloads and unpacks its package.
constexpr const char* kFotaStageDirectory = "/tmp/fotaStage";

// Devices.
constexpr const char* kModemDevice = "/dev/pts/1";
constexpr const char* kTpmDevice = "/dev/tpm0";

// The cloud: the provisioning service's global device endpoint, and the hub
// endpoints used only when the configuration file holds neither endpoint set
// (ID scopes have 11 characters).
constexpr const char* kProvisioningGlobalEndpoint = "global.azure-devices-provisioning.net";
constexpr const char* kFallbackPrimaryEndpoint = "fallback-primary.example.net";
constexpr const char* kFallbackPrimaryIdScope = "0ne00000001";
constexpr const char* kFallbackPrimaryStage = "prod-primary";
constexpr const char* kFallbackSecondaryEndpoint = "fallback-secondary.example.net";
constexpr const char* kFallbackSecondaryIdScope = "0ne00000002";
constexpr const char* kFallbackSecondaryStage = "prod-secondary";

// CA certificates that the hub's TLS server certificate is verified against.
constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";

} // namespace platform
