#pragma once
// Powers the cellular modem down.

class Power_Down_Cell_Iface {
public:
    virtual ~Power_Down_Cell_Iface() = default;
    virtual void powerDown() = 0;
};
