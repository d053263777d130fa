/*
 * Registers the device with the provisioning service for each ID scope found in the endpoint
 * configuration, unless the machine parameters already record a registration. ensureRegistered
 * first reads that flag through parameters_, then calls registerScope for the secondary and then
 * the primary scope; each reads its scope through config_ and hands it to registrar_. The flag is
 * written through writer_ only when at least one scope is present and every present scope
 * registered, so a later call returns at once.
 */
#include "cloud/register_tpm_interactor.h"

#include <syslog.h>

#include "foundation/logger.h"

namespace {

constexpr const char* kRegisteredPointer = "/data/Telemetry/TPMRegistered";
constexpr const char* kRegisteredPath = "/parameters/Telemetry/TPMRegistered";

} // namespace

Register_TPM_Interactor::Register_TPM_Interactor(Settings_Reader_Iface* parameters,
                                                 Settings_Writer_Iface* writer,
                                                 Register_TPM_Iface* registrar,
                                                 Settings_Reader_Iface* config)
    : parameters_(parameters), writer_(writer), registrar_(registrar), config_(config)
{
}

int Register_TPM_Interactor::ensureRegistered()
{
    std::string registered;
    // The reader is pointed at the flag before reading; a failed read or any value other than
    // "true" falls through to registering again.
    parameters_->setPointer(kRegisteredPointer);
    if (parameters_->read(registered) == 0 && registered == "true") {
        return 0;
    }

    // Both scopes are always tried, even when the first one fails.
    const Scope_Outcome secondary = registerScope("/id_scope_secondary", "secondary");
    const Scope_Outcome primary = registerScope("/id_scope_primary", "primary");

    const bool anyPresent = primary.present || secondary.present;
    // Absent scopes count as done. For example, primary registered with secondary absent makes
    // both flags true and returns 0, while both absent leaves anyPresent false and ends at -1.
    const bool allPresentRegistered = (!primary.present || primary.registered) &&
                                      (!secondary.present || secondary.registered);
    if (anyPresent && allPresentRegistered) {
        std::string result;
        if (writer_->write(result, kRegisteredPath, "true") != 0) {
            logMessage(LOG_ERR, "Failed to write TPMRegistered parameter <%s>.", result.c_str());
        }
        // A failed write is only logged and the result is still 0; because the flag stays unset,
        // the next call registers again.
        return 0;
    }
    // Reached only when some present scope failed. An absent scope has registered false, so 1
    // means the secondary was present and failed.
    if (primary.registered && !secondary.registered) {
        return 1;
    }
    if (secondary.registered && !primary.registered) {
        return 2;
    }
    return -1;
}

Register_TPM_Interactor::Scope_Outcome Register_TPM_Interactor::registerScope(
    const std::string& pointer, const char* name)
{
    Scope_Outcome outcome;
    std::string scope;
    config_->setPointer(pointer);
    // A failed read and an absent scope both return present false, which the caller treats as
    // nothing to register.
    if (config_->read(scope) != 0) {
        logMessage(LOG_ERR, "Failed to read ID Scope %s from NeloConfig", name);
        return outcome;
    }
    if (scope.empty() || scope == "null") {
        logMessage(LOG_INFO, "ID Scope %s not present in NeloConfig", name);
        return outcome;
    }
    outcome.present = true;
    outcome.registered = registrar_->registerDevice(scope) == 0;
    return outcome;
}
