#pragma once
// Registers the configured ID scopes once per device at start-up and remembers
// the success in the machine parameter "TPMRegistered".

#include <string>

#include "cloud/register_tpm_iface.h"
#include "foundation/settings.h"

class Register_TPM_Interactor {
public:
    // None of the pointers is owned. config reads the endpoint configuration file.
    Register_TPM_Interactor(Settings_Reader_Iface* parameters, Settings_Writer_Iface* writer,
                            Register_TPM_Iface* registrar, Settings_Reader_Iface* config);

    // 0 registered (now or earlier), 1 only the primary ID scope registered,
    // 2 only the secondary, -1 none.
    int ensureRegistered();

private:
    struct Scope_Outcome {
        bool present = false;
        bool registered = false;
    };
    // Reads the scope at pointer and registers it when present; name is
    // "primary" or "secondary" for the log texts.
    Scope_Outcome registerScope(const std::string& pointer, const char* name);

    Settings_Reader_Iface* parameters_;
    Settings_Writer_Iface* writer_;
    Register_TPM_Iface* registrar_;
    Settings_Reader_Iface* config_;
};
