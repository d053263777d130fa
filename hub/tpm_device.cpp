/*
 * Owns the process's one connection to the TPM device node: a TCTI context and the ESYS context
 * built on it. run opens them lazily and holds the mutex for the whole of the caller's work, so
 * TPM commands from different threads never interleave. close tears down whichever part exists and
 * is also used to clean up after a failed open.
 */
#include "hub/tpm_device.h"

#include <syslog.h>

#include <cstdlib>

#include <tss2/tss2_rc.h>
#include <tss2/tss2_tcti_device.h>

#include "foundation/logger.h"

Tpm_Device::Tpm_Device(std::string path) : path_(std::move(path)) {}

Tpm_Device::~Tpm_Device()
{
    close();
}

TSS2_RC Tpm_Device::run(const std::function<TSS2_RC(ESYS_CONTEXT* context)>& work)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_ == nullptr) {
        const TSS2_RC rc = open();
        if (rc != TSS2_RC_SUCCESS) {
            return rc;
        }
    }
    const TSS2_RC rc = work(context_);
    // Only TCTI-layer codes mean the transport itself failed; TPM or ESYS errors leave the context
    // usable, so it is kept.
    if ((rc & TSS2_RC_LAYER_MASK) == TSS2_TCTI_RC_LAYER) {
        logMessage(LOG_ERR, "TPM: lost the device %s: %s", path_.c_str(), tpmErrorText(rc).c_str());
        close();
    }
    return rc;
}

TSS2_RC Tpm_Device::open()
{
    std::size_t size = 0;
    // A call with a null context only reports the size to allocate; the second call initialises
    // that memory.
    TSS2_RC rc = Tss2_Tcti_Device_Init(nullptr, &size, path_.c_str());
    if (rc == TSS2_RC_SUCCESS) {
        tcti_ = static_cast<TSS2_TCTI_CONTEXT*>(std::calloc(1, size));
        rc = tcti_ != nullptr ? Tss2_Tcti_Device_Init(tcti_, &size, path_.c_str())
                              : TSS2_TCTI_RC_MEMORY;
    }
    if (rc == TSS2_RC_SUCCESS) {
        rc = Esys_Initialize(&context_, tcti_, nullptr);
    }
    if (rc != TSS2_RC_SUCCESS) {
        logMessage(LOG_ERR, "TPM: cannot open %s: %s", path_.c_str(), tpmErrorText(rc).c_str());
        close();
    }
    return rc;
}

void Tpm_Device::close()
{
    if (context_ != nullptr) {
        Esys_Finalize(&context_);
        context_ = nullptr;
    }
    if (tcti_ != nullptr) {
        Tss2_Tcti_Finalize(tcti_);
        std::free(tcti_);
        tcti_ = nullptr;
    }
}

std::string tpmErrorText(TSS2_RC rc)
{
    const char* text = Tss2_RC_Decode(rc);
    return text != nullptr ? text : "unknown error";
}

Tpm_Device& defaultTpmDevice()
{
    static Tpm_Device device;
    return device;
}
