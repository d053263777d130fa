#pragma once
// The cellular ppp link.

class Cell_Device_Iface {
public:
    virtual ~Cell_Device_Iface() = default;
    // Brings the link up or takes it down; 1 when the link exists afterwards, else 0.
    virtual int setPpp(bool up) = 0;
    // 1 when the link exists, else 0.
    virtual int isPppUp() = 0;
};
