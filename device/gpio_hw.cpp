/*
 * Drives one GPIO pin through sysfs files. configure exports the pin when neither its value file
 * nor its direction file can be read. It hands the export, direction and value files to the
 * service user with sudo chown unless running as superuser, and writes the direction only for a
 * pin that was not already exported. setValue and getValue open the pin's value file afresh on
 * each call.
 */
#include "device/gpio_hw.h"

#include <syslog.h>

#include "foundation/linux_fs_file.h"
#include "foundation/logger.h"

namespace {
constexpr const char* kGpioDirectory = "/sys/class/gpio";
}

// configure's result is dropped, so a failed export or direction write shows only in the log and
// in later failing reads and writes.
Gpio_Hw::Gpio_Hw(int pin, bool output, System_Access system) : pin_(pin), system_(std::move(system))
{
    configure(output);
}

std::string Gpio_Hw::gpioDirectory() const
{
    return system_.path(kGpioDirectory);
}

// "gpio<N>/<file>", relative to the GPIO directory.
std::string Gpio_Hw::pinFile(const char* file) const
{
    // Example: pin 17 with value gives gpio17/value.
    return "gpio" + std::to_string(pin_) + "/" + file;
}

// The sysfs files belong to root; the service user needs to write them.
void Gpio_Hw::handToServiceUser(const std::string& boardPath)
{
    if (!system_.superuser) {
        system_.commands->run("sudo /usr/bin/chown nelo " + boardPath);
    }
}

int Gpio_Hw::configure(bool output)
{
    // The export file is handed over first, because the export write below depends on it.
    handToServiceUser(std::string(kGpioDirectory) + "/export");

    // A pin that is not exported yet has neither file.
    Linux_FS_File gpio(gpioDirectory());
    std::string line;
    const bool valueRead = gpio.readLine(pinFile("value"), line) == 0;
    const bool directionRead = gpio.readLine(pinFile("direction"), line) == 0;
    if (!valueRead && !directionRead && gpio.append("export", std::to_string(pin_)) != 0) {
        logMessage(LOG_ERR, "Failed to write pin <%d> export.", pin_);
        return -1;
    }

    handToServiceUser(std::string(kGpioDirectory) + "/" + pinFile("direction"));
    handToServiceUser(std::string(kGpioDirectory) + "/" + pinFile("value"));

    // An exported pin keeps its direction.
    if (!valueRead && gpio.append(pinFile("direction"), output ? "out" : "in") != 0) {
        logMessage(LOG_ERR, "Failed to write pin <%d> direction.", pin_);
        return -1;
    }
    return 0;
}

int Gpio_Hw::setValue(bool high)
{
    Linux_FS_File gpio(gpioDirectory());
    if (gpio.append(pinFile("value"), high ? "1" : "0") != 0) {
        logMessage(LOG_ERR, "Failed to write pin <%d>.", pin_);
        return -1;
    }
    return 0;
}

int Gpio_Hw::getValue()
{
    Linux_FS_File gpio(gpioDirectory());
    std::string line;
    if (gpio.readLine(pinFile("value"), line) != 0) {
        logMessage(LOG_ERR, "Failed to read pin <%d>.", pin_);
        return -1;
    }
    if (line == "0") {
        return 0;
    }
    if (line == "1") {
        return 1;
    }
    logMessage(LOG_ERR, "Pin <%d>, unknown characters <%s>.", pin_, line.c_str());
    return -1;
}
