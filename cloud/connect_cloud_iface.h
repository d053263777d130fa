#pragma once
// Connecting the device to the cloud hub: the cloud object implements it, the
// connect interactor drives it.

class Connect_Cloud_Iface {
public:
    virtual ~Connect_Cloud_Iface() = default;
    // One attempt on endpoint 0 (primary) or 1 (secondary): 0 connected, -1
    // failure, -2 that endpoint set was not loaded while the other one was.
    virtual int connect(int endpoint) = 0;
    virtual int disconnect() = 0;
    // True only when both endpoint sets came from the configuration file.
    virtual bool endpointsLoaded() = 0;
};
