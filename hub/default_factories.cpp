/*
 * Builds each production factory lazily as a function-local static, so both factories share one
 * Tpm_Keys created on first use and all of them live until the process ends.
 */
#include "hub/default_factories.h"

#include "hub/mqtt_hub_client_factory.h"
#include "hub/tpm_keys.h"
#include "hub/tpm_provisioning_factory.h"
#include "hub/tpm_token_provider.h"

namespace {

Tpm_Keys& defaultTpmKeys()
{
    static Tpm_Keys keys(defaultTpmDevice());
    return keys;
}

} // namespace

Provisioning_Client_Factory_Iface& defaultProvisioningFactory()
{
    static Tpm_Provisioning_Factory factory(defaultTpmKeys());
    return factory;
}

Hub_Client_Factory_Iface& defaultHubClientFactory()
{
    static Tpm_Token_Provider tokens(defaultTpmKeys());
    // An immediately invoked lambda builds the settings, so the static factory receives them with
    // credentials already pointing at the static token provider.
    static Mqtt_Hub_Client_Factory factory([] {
        Mqtt_Hub_Settings settings; // port 8883, system CA store
        settings.credentials = &tokens;
        return settings;
    }());
    return factory;
}
