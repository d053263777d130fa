#pragma once
// The cellular ppp link, brought up and down with the system's pon/poff
// scripts and the ppp peer "vzw-QBG96". The link exists while
// /sys/class/net/ppp0/operstate does.

#include "device/cell_device_iface.h"
#include "device/system_access.h"

class Hw_Iface;

class Cell_Enable : public Cell_Device_Iface {
public:
    // The modem's two GPIO lines; they are set up by their own objects and not
    // driven here.
    Cell_Enable(Hw_Iface* modemPinA, Hw_Iface* modemPinB, System_Access system = System_Access());

    // Up: starts the link unless it exists and waits up to 10 s for it.
    // Down: always stops it. Returns 1 when the link exists afterwards, else 0.
    int setPpp(bool up) override;
    int isPppUp() override;

private:
    bool linkExists() const;

    [[maybe_unused]] Hw_Iface* modemPinA_;
    [[maybe_unused]] Hw_Iface* modemPinB_;
    System_Access system_;
};
