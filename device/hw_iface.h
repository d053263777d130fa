#pragma once
// One hardware line of the board (a GPIO pin).

class Hw_Iface {
public:
    virtual ~Hw_Iface() = default;
    // Drives the line high or low; 0 or -1.
    virtual int setValue(bool high) = 0;
    // 0 or 1 for the line's level, -1 when it cannot be read.
    virtual int getValue() = 0;
    // Makes the line an output or an input; 0 or -1.
    virtual int configure(bool output) = 0;
};
