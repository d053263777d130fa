/*
 * Drives wlan0 through shell commands, the power pin and board files. It remembers what it last
 * applied, so repeated setWifi calls only act on change. Each call compares operstate with the
 * text expected for the request and switches the radio if asked. Then it does one of two things.
 * If the settings changed, it reloads the driver, rewrites /tmp/wpa.conf, starts wpa_supplicant
 * and waits for the state. If they did not, it applies transmit power, power saving and addressing
 * once the interface reaches its state. Switching the radio on sets firstCall_, so the next
 * settings check counts as a change.
 */
#include "device/wifi_enable.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "device/board_files.h"
#include "device/hw_iface.h"
#include "foundation/fs_iface.h"
#include "foundation/logger.h"

namespace {

constexpr const char* kOperstate = "/sys/class/net/wlan0/operstate";
constexpr const char* kModules = "/proc/modules";
constexpr const char* kConfigFile = "/tmp/wpa.conf";
constexpr const char* kConfigName = "wpa.conf";
// This is the number of one-second pauses spent waiting for operstate after the supplicant is
// started.
constexpr int kStateWaitSeconds = 10;
// The driver leaves /proc/modules within a second or two of rmmod.
constexpr int kDriverRemovalChecks = 50;
// Fifty checks 100 ms apart cap the wait for rmmod at five seconds. After that, the code logs and
// goes on.
constexpr std::chrono::milliseconds kDriverRemovalPause(100);

// One shell word holding text exactly, whatever characters it holds.
std::string shellWord(const std::string& text)
{
    std::string word = "'";
    for (char c : text) {
        if (c == '\'') {
            // Each quote closes the word, adds an escaped quote and reopens the word. For example,
            // it's becomes 'it'\''s'.
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

// A control character (a line break above all) would end the configuration
// line that holds the text and could add lines of its own.
bool holdsControlCharacter(const std::string& text)
{
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

} // namespace

Wifi_Enable::Wifi_Enable(Hw_Iface* powerPin, FS_Writer_Iface* configWriter, System_Access system)
    : powerPin_(powerPin), configWriter_(configWriter), system_(std::move(system))
{
}

void Wifi_Enable::run(const std::string& command)
{
    system_.commands->run(command);
}

int Wifi_Enable::setWifi(bool enable, bool hotspot, std::string networkName, std::string passphrase,
                         int transmitPowerDbm, bool powerSave, bool radioOn)
{
    // Both texts keep the newline that operstate is read with. A request without a network expects
    // "dormant".
    const std::string& expected = enable ? upText_ : dormantText_;
    const bool differs = stateDiffers(expected);

    if (radioOn != radioOn_) {
        switchRadio(radioOn);
    }
    // With the radio off, the call returns 0 whatever the other arguments are.
    if (!radioOn_) {
        return 0;
    }

    const Settings wanted{enable, hotspot, std::move(networkName), std::move(passphrase)};
    if (!settingsChanged(wanted)) {
        // With the settings unchanged, the radio settings are applied once, the first time the
        // interface is seen in its state after a restart. The result then reports only whether
        // that state holds.
        if (!differs && !settingsApplied_) {
            logMessage(LOG_DEBUG, "Wifi /sys/class/net/wlan0/operstate \"up\".");
            applyRadioSettings(wanted, transmitPowerDbm, powerSave);
            settingsApplied_ = true;
        }
        return differs ? 0 : 1;
    }
    return restartSupplicant(wanted, expected, transmitPowerDbm, powerSave);
}

// True when wlan0's state is not the expected text (or cannot be read).
bool Wifi_Enable::stateDiffers(const std::string& expected)
{
    std::string state;
    if (!readBoardLine(system_.path(kOperstate), state)) {
        logMessage(LOG_DEBUG, "No /sys/class/net/wlan0/operstate file, or could not access.");
        return true;
    }
    return state != expected;
}

void Wifi_Enable::switchRadio(bool on)
{
    logMessage(LOG_DEBUG, on ? "Enabling wifi radio." : "Wifi radio disabled.");
    radioOn_ = on;
    // The DHCP client lease is released and the server stopped before the driver is taken out, in
    // both directions of the switch.
    run("sudo /sbin/dhclient -r wlan0");
    run("sudo /etc/init.d/S80dhcp-server stop");
    unloadDriver();
    if (on) {
        removeConfiguration();
        powerPin_->setValue(true);
        run("sudo /sbin/modprobe wilc-spi");
        // The driver reload stopped the supplicant: whatever was applied before
        // must be applied again, even if the settings are the same.
        firstCall_ = true;
    }
    // The five-second pause follows switching on and switching off alike.
    system_.sleeper->sleepFor(std::chrono::seconds(5));
}

// Takes the driver out, powers the module down and stops the supplicant.
void Wifi_Enable::unloadDriver()
{
    run("sudo /sbin/rmmod wilc-spi");
    waitForDriverRemoval();
    powerPin_->setValue(false);
    run("sudo /sbin/wpa_cli terminate");
}

void Wifi_Enable::waitForDriverRemoval()
{
    for (int check = 0; check < kDriverRemovalChecks; ++check) {
        if (!driverModuleLoaded()) {
            return;
        }
        system_.sleeper->sleepFor(kDriverRemovalPause);
    }
    logMessage(LOG_ERR, "Wifi driver <wilc_spi> still loaded, going on.");
}

bool Wifi_Enable::driverModuleLoaded()
{
    return boardFileHasLineContaining(system_.path(kModules), "wilc_spi");
}

void Wifi_Enable::removeConfiguration()
{
    std::remove(system_.path(kConfigFile).c_str());
}

bool Wifi_Enable::settingsChanged(const Settings& wanted)
{
    // If the Wi-Fi was disabled and stays disabled, that counts as unchanged whatever the name,
    // passphrase or hotspot flag. Those only matter while enabled.
    bool changed = firstCall_ || wanted.enable != applied_.enable;
    if (!changed && wanted.enable) {
        changed = wanted.networkName != applied_.networkName || wanted.passphrase != applied_.passphrase ||
                  wanted.hotspot != applied_.hotspot;
    }
    if (changed) {
        firstCall_ = false;
        // applied_ is recorded before the restart runs. So the next call with the same settings
        // does not restart again, even if this restart returned 0.
        applied_ = wanted;
    }
    return changed;
}

int Wifi_Enable::restartSupplicant(const Settings& wanted, const std::string& expected, int transmitPowerDbm,
                                   bool powerSave)
{
    unloadDriver();
    removeConfiguration();
    powerPin_->setValue(true);
    run("sudo /sbin/modprobe wilc-spi");

    if (!writeConfiguration(wanted)) {
        logMessage(LOG_ERR, "Unable to write wpa.conf file. Aborting.");
        // On this path the driver is loaded and powered, but no supplicant is started.
        return 0;
    }
    if (wanted.enable && !wanted.hotspot) {
        logMessage(LOG_DEBUG, "Wifi attempting to connect to <%s>.", wanted.networkName.c_str());
        // Both values go to the shell as single quoted words. The network block is appended after
        // the text that writeConfiguration wrote.
        run("wpa_passphrase " + shellWord(wanted.networkName) + " " + shellWord(wanted.passphrase) +
            " >> /tmp/wpa.conf");
    }
    run("sudo /sbin/wpa_supplicant -B -i wlan0 -c /tmp/wpa.conf");
    // If the state is not reached within the wait, this flag stays false. A later unchanged call
    // then applies the radio settings once the state holds.
    settingsApplied_ = false;

    for (int check = 0; check < kStateWaitSeconds; ++check) {
        if (!stateDiffers(expected)) {
            applyRadioSettings(wanted, transmitPowerDbm, powerSave);
            settingsApplied_ = true;
            return 1;
        }
        system_.sleeper->sleepFor(std::chrono::seconds(1));
    }
    logMessage(LOG_DEBUG, "Wifi /sys/class/net/wlan0/operstate didn't come \"up\". Continuing to check.");
    return 0;
}

// Writes the supplicant configuration; the client's network block is added by
// wpa_passphrase afterwards. The file holds a passphrase, so it is created
// anew, readable by its owner only (O_EXCL also refuses a file planted there).
bool Wifi_Enable::writeConfiguration(const Settings& wanted)
{
    if (wanted.enable && (holdsControlCharacter(wanted.networkName) || holdsControlCharacter(wanted.passphrase))) {
        logMessage(LOG_ERR, "Wifi network name or passphrase holds a control character.");
        return false;
    }
    // O_EXCL needs the file to be absent, so removeConfiguration must run first. Here the file is
    // only created; configWriter_ fills it by name.
    const int fd = ::open(system_.path(kConfigFile).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);

    std::string text = "ctrl_interface=/run/wpa_supplicant\n"
                       "update_config=1\n";
    // Name and passphrase are placed inside double quotes. Control characters were refused above,
    // so neither can start a new line. In client mode no network block is written here.
    if (wanted.enable && wanted.hotspot) {
        logMessage(LOG_DEBUG, "Wifi attempting to set up hotspot as <%s>.", wanted.networkName.c_str());
        text += "network={\n"
                "  ssid=\"" + wanted.networkName + "\"\n"
                "  mode=2\n"
                "  key_mgmt=WPA-PSK\n"
                "  psk=\"" + wanted.passphrase + "\"\n"
                "  frequency=2437\n"
                "}\n";
    }
    return configWriter_->append(kConfigName, text) == 0;
}

void Wifi_Enable::applyRadioSettings(const Settings& wanted, int transmitPowerDbm, bool powerSave)
{
    // iw takes the fixed power in mBm, so dBm is multiplied by 100; for example, 20 dBm becomes
    // 2000. The value is widened to long long before the multiplication.
    run("sudo /sbin/iw dev wlan0 set txpower fixed " + std::to_string(static_cast<long long>(transmitPowerDbm) * 100));
    run(powerSave ? "sudo /sbin/iw dev wlan0 set power_save on" : "sudo /sbin/iw dev wlan0 set power_save off");
    // A hotspot gets a fixed address and a restarted DHCP server. A client asks for a lease, and a
    // disabled interface gets neither.
    if (wanted.enable && wanted.hotspot) {
        run("sudo /usr/sbin/ifconfig wlan0 192.168.0.1");
        run("sudo /etc/init.d/S80dhcp-server restart");
    } else if (wanted.enable) {
        run("sudo /sbin/dhclient wlan0");
    }
}
