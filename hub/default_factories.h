#pragma once
// The process's production factories: provisioning with the board's TPM over
// HTTPS (port 443, system CA store), and MQTT hub clients on port 8883 with
// TLS against the system CA store and tokens signed in the same TPM.

#include "hub/hub_client.h"
#include "hub/provisioning_client.h"

Provisioning_Client_Factory_Iface& defaultProvisioningFactory();
Hub_Client_Factory_Iface& defaultHubClientFactory();
