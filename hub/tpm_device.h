#pragma once
// The board's TPM, reached through tpm2-tss's device TCTI. The device node
// admits one opener and no resource manager stands in between, so the process
// keeps one open context behind a mutex, and every user flushes what it loads.

#include <functional>
#include <mutex>
#include <string>

#include <tss2/tss2_esys.h>

#include "foundation/platform.h"

class Tpm_Device {
public:
    explicit Tpm_Device(std::string path = platform::kTpmDevice);
    ~Tpm_Device();
    Tpm_Device(const Tpm_Device&) = delete;
    Tpm_Device& operator=(const Tpm_Device&) = delete;

    // Runs work on the open context while holding the device, opening it first
    // when needed. Returns work's result, or the open's error. After an error
    // of the transport (the device went away) the context is closed, so the
    // next use opens the device again.
    TSS2_RC run(const std::function<TSS2_RC(ESYS_CONTEXT* context)>& work);

    const std::string& path() const { return path_; }

private:
    TSS2_RC open();
    void close();

    std::mutex mutex_;
    const std::string path_;
    TSS2_TCTI_CONTEXT* tcti_ = nullptr;
    ESYS_CONTEXT* context_ = nullptr;
};

// A short text for a TPM or TSS error code, for log lines.
std::string tpmErrorText(TSS2_RC rc);

// The process's TPM at platform::kTpmDevice.
Tpm_Device& defaultTpmDevice();
