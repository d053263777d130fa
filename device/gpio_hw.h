#pragma once
// One GPIO line of the board, driven through the kernel's sysfs interface
// under /sys/class/gpio.

#include <string>

#include "device/hw_iface.h"
#include "device/system_access.h"

class Gpio_Hw : public Hw_Iface {
public:
    // Exports the pin when needed and sets its direction (see configure); a pin
    // that cannot be configured still gives an object, whose writes then fail.
    Gpio_Hw(int pin, bool output, System_Access system = System_Access());

    int setValue(bool high) override;
    int getValue() override;
    int configure(bool output) override;

private:
    std::string gpioDirectory() const;
    std::string pinFile(const char* file) const;
    void handToServiceUser(const std::string& boardPath);

    int pin_;
    System_Access system_;
};
