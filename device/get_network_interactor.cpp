/*
 * Runs the network manager's supervision cycle. connectNetwork reads the machine parameters,
 * switches the modem radio with AT+CFUN, checks for a USB gadget network, and brings Wi-Fi up as
 * client or hotspot or takes it down. It then starts or stops the ppp link so that a connected
 * Wi-Fi takes precedence over cell, and decide turns the resulting link state into the network
 * type and a result code. Network_Link_State carries what one step learned into the next, so the
 * radio is not switched again while its state is known. After each step, probeModem uses the
 * registration query to count silent cycles and restarts the S60cmux init script once too many
 * pile up.
 */
#include "device/get_network_interactor.h"

#include <algorithm>
#include <exception>
#include <syslog.h>

#include "device/at_drv_iface.h"
#include "device/board_files.h"
#include "device/cell_device_iface.h"
#include "device/wifi_device_iface.h"
#include "foundation/logger.h"
#include "foundation/settings.h"

namespace {

// Used for every switch-off call and as the start value in switchWifiMode; only client and hotspot
// modes replace it with the parameter.
constexpr int kDefaultTransmitPowerDbm = 15;
// Beyond this the power in mBm (dBm times 100) is no longer a sensible number.
constexpr long kMaxTransmitPowerDbm = 100;
// The failure count must exceed this, so the eleventh failed probe in a row is the first to
// trigger a reset.
constexpr int kMaxProbeFailures = 10;
// The hotspot's fixed passphrase; the hotspot's network name is the serial read in switchWifiMode.
const char* const kHotspotPassphrase = "lanterns";

// Each of these paths is passed through system_.path before it is read.
constexpr const char* kUdcState = "/sys/class/udc/musb-hdrc.0.auto/state";
constexpr const char* kUsbOperstate = "/sys/class/net/usb0/operstate";
constexpr const char* kRoutes = "/proc/net/route";

// The usb0 default route through 10.0.0.2 as the kernel lists it: tab-separated
// fields padded with blanks to 127 characters.
std::string usbDefaultRoute()
{
    std::string line = "usb0\t00000000\t0200000A\t0003\t0\t0\t0\t00000000\t0\t0\t0";
    // The padding is part of the line, so the whole padded text is what gets compared against the
    // routing table.
    line.resize(127, ' ');
    return line;
}

// A whole decimal integer that fits a long; false for anything else.
bool parseDecimal(const std::string& text, long& value)
{
    // std::stol throws on an empty string; this check returns before that happens.
    if (text.empty()) {
        return false;
    }
    try {
        size_t used = 0;
        // stol skips leading white space and accepts a sign, but used must reach the end, so "-5"
        // gives -5 while "12abc" fails; both out_of_range and invalid_argument land in the catch.
        value = std::stol(text, &used, 10);
        return used == text.size();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// registration_ is built from the same modem pointer, so the registration probe and the radio
// switching go through one AT driver.
Get_Network_Interactor::Get_Network_Interactor(Settings_Reader_Iface* reader, Settings_Writer_Iface* writer,
                                               Wifi_Device_Iface* wifi, Cell_Device_Iface* cell,
                                               AT_Drv_Iface* modem, System_Access system,
                                               Web_Service_Address webService)
    : reader_(reader), writer_(writer), wifi_(wifi), cell_(cell), modem_(modem),
      registration_(modem, std::move(webService)), system_(std::move(system))
{
}

bool Get_Network_Interactor::isConnected() const
{
    // Atomic, so other threads read the flag without taking typeMutex_.
    return connected_.load();
}

std::string Get_Network_Interactor::getNetworkType() const
{
    // The string is copied under the lock, so a reader never sees a value half written by
    // setNetworkType.
    std::lock_guard<std::mutex> lock(typeMutex_);
    return networkType_;
}

void Get_Network_Interactor::setConnected(bool connected)
{
    connected_.store(connected);
}

void Get_Network_Interactor::setNetworkType(const std::string& type)
{
    std::lock_guard<std::mutex> lock(typeMutex_);
    networkType_ = type;
}

void Get_Network_Interactor::run()
{
    // Never returns; the five-second pause follows each cycle, so a slow cycle stretches the
    // period.
    for (;;) {
        superviseOnce();
        system_.sleeper->sleepFor(std::chrono::seconds(5));
    }
}

void Get_Network_Interactor::superviseOnce()
{
    // Nothing may end the network thread: a failed cycle is logged and the
    // next one starts on time.
    try {
        // A result of 0 or 1 counts as connected; only -1 clears the flag.
        if (connectNetwork() < 0) {
            setConnected(false);
            logMessage(LOG_INFO, "Network connect failed.");
        } else {
            setConnected(true);
        }
        // The probe runs after every step, connected or not, and is skipped only when the step
        // throws.
        probeModem();
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Network cycle failed: %s", error.what());
    }
}

// The registration query doubles as a sign of life of the modem.
void Get_Network_Interactor::probeModem()
{
    std::string registration;
    // Any 0 from the registration query counts as a live modem, whatever the status text, and
    // clears the failure count.
    if (registration_.checkRegistration(registration) == 0) {
        probeFailures_ = 0;
        return;
    }
    // The count is not cleared by a reset: a modem that stays silent is reset
    // on every further cycle.
    if (++probeFailures_ > kMaxProbeFailures) {
        // Reset sequence: ppp is dropped first, then the S60cmux init script is restarted, with
        // pauses before and after the restart.
        logMessage(LOG_ERR, "Couldn't communicate with modem. Resetting hardware.");
        cell_->setPpp(false);
        system_.sleeper->sleepFor(std::chrono::seconds(1));
        system_.commands->run("sudo /etc/init.d/S60cmux.sh restart");
        system_.sleeper->sleepFor(std::chrono::seconds(2));
    }
}

int Get_Network_Interactor::connectNetwork()
{
    // Flags are 1 for on, 0 for off and -1 when unreadable. An unreadable cell flag is handled as
    // off below, while an unreadable Wi-Fi flag leaves the Wi-Fi and its remembered flags alone.
    const int wifiEnabled = getWifiEnabled();
    const int cellEnabled = getCellEnabled();
    int wifiMode = WIFI_MODE_INVALID;
    bool wifiRadio = false;
    bool cellRadio = false;
    // The ppp state is taken fresh from the device on each step rather than carried over from the
    // previous one.
    state_.cellConnected = cell_->isPppUp() == 1;

    if (cellEnabled != 1) {
        if (state_.cellConnected) {
            state_.cellConnected = cell_->setPpp(false) == 1;
        }
        // Called even when cell is disabled, so that the radio is powered off; once the radio is
        // known to be off, setCellRadio sends no AT commands.
        setCellRadio(false);
    } else if (setCellRadio(true) == 1) {
        cellRadio = true;
    }

    // A USB gadget network overrides everything after the cell radio step: Wi-Fi is neither
    // switched nor considered, and the step reports online with type Other.
    if (usbNetworkActive()) {
        setNetworkType("Other");
        return 0;
    }

    if (wifiEnabled == 1) {
        wifiRadio = true;
        wifiMode = getWifiMode();
        // A result of 1, 2 or 0 sets both Wi-Fi flags; -1 (unreadable settings or an invalid mode)
        // keeps the previous step's flags.
        switch (switchWifiMode(wifiMode)) {
        case 1:
            state_.wifiConnected = true;
            state_.hotspotActive = false;
            break;
        case 2:
            state_.wifiConnected = false;
            state_.hotspotActive = true;
            break;
        case 0:
            state_.wifiConnected = false;
            state_.hotspotActive = false;
            break;
        default:
            break;
        }
    } else if (wifiEnabled == 0) {
        state_.wifiConnected = wifi_->setWifi(false, false, "", "", kDefaultTransmitPowerDbm, false, false) != 0;
    }

    // With Wi-Fi up, a ppp link on a working radio is dropped; without Wi-Fi, ppp is started when
    // it is not already up and the radio is on.
    if (state_.wifiConnected) {
        if (state_.cellConnected && cellRadio) {
            logMessage(LOG_DEBUG, "Connected to wifi, disabling ppp.");
            state_.cellConnected = cell_->setPpp(false) == 1;
        }
    } else if (!state_.cellConnected && cellRadio) {
        logMessage(LOG_DEBUG, "Disconnecting wifi, connecting to ppp.");
        // A client Wi-Fi that failed to join is dropped before ppp comes up; a running hotspot is
        // left alone.
        if (wifiRadio && !state_.hotspotActive) {
            // Drops the network but keeps the radio powered.
            wifi_->setWifi(false, false, "", "", kDefaultTransmitPowerDbm, false, true);
        }
        state_.cellConnected = cell_->setPpp(true) == 1;
    }

    return decide(wifiMode, wifiRadio, cellRadio, wifiEnabled);
}

// The network type and the step's result from the links that are up.
int Get_Network_Interactor::decide(int wifiMode, bool wifiRadio, bool cellRadio, int wifiEnabled)
{
    // Worked cases: client mode with Wi-Fi up gives WiFi and 0; client mode with only ppp up gives
    // Cell and 1; hotspot mode with ppp up gives Cell and 0.
    const bool client = wifiMode == WIFI_MODE_CLIENT;
    if (client && state_.wifiConnected) {
        setNetworkType("WiFi");
        return 0;
    }
    if (state_.cellConnected) {
        setNetworkType("Cell");
        return client ? 1 : 0;
    }
    setNetworkType("None");
    // Here wifiConnected can only be true with a mode other than client, for example a flag kept
    // from the previous step after the mode could not be read; that mix is logged with every
    // input.
    if (!state_.wifiConnected) {
        logMessage(LOG_ERR, "Failed to connect to wifi or cellular");
    } else {
        logMessage(LOG_ERR,
                   "Bad netmgr state. wifi mode <%d>, wifi connected <%d>, cell connected <%d>, wifi radio <%d>, "
                   "cell radio <%d>, wifi enabled <%d>.",
                   wifiMode, state_.wifiConnected ? 1 : 0, state_.cellConnected ? 1 : 0, wifiRadio ? 1 : 0,
                   cellRadio ? 1 : 0, wifiEnabled);
    }
    return -1;
}

// 1 when the client joined its network, 2 when the hotspot is up, 0 when the
// Wi-Fi is not up (or is set up without a network), -1 when nothing was done.
int Get_Network_Interactor::switchWifiMode(int mode)
{
    bool enable = true;
    const bool hotspot = mode == WIFI_MODE_HOTSPOT;
    std::string networkName;
    std::string passphrase;
    int transmitPower = kDefaultTransmitPowerDbm;
    bool powerSave = false;

    if (mode == WIFI_MODE_CLIENT || mode == WIFI_MODE_HOTSPOT) {
        // Every setting is read, so that each unreadable one is logged.
        bool nameRead = false;
        if (mode == WIFI_MODE_CLIENT) {
            const bool ssidRead = getWifiSsid(networkName) == 0;
            nameRead = getWifiPassphrase(passphrase) == 0 && ssidRead;
        } else {
            // In hotspot mode the network name is the machine serial, and the passphrase parameter
            // is never read.
            nameRead = getSerial(networkName) == 0;
        }
        const int powerSaveValue = getWifiPowerSave();
        transmitPower = getWifiTransmitPower();
        // powerSaveValue is -1 only when the parameter is unreadable; any text other than true
        // gives 0 and passes.
        if (!nameRead || powerSaveValue < 0 || transmitPower == -1) {
            return -1;
        }
        if (hotspot) {
            passphrase = kHotspotPassphrase;
        }
        powerSave = powerSaveValue == 1;
    } else if (mode == WIFI_MODE_DISCONNECTED) {
        enable = false;
    } else {
        logMessage(LOG_ERR, "Invalid wifi mode switch. <%d>", mode);
        return -1;
    }

    // Client mode with setWifi returning 0 gives 0 (not joined). Disconnected mode always gives 0
    // whatever setWifi returns, because enable is false.
    if (wifi_->setWifi(enable, hotspot, networkName, passphrase, transmitPower, powerSave, true) == 0 || !enable) {
        return 0;
    }
    return hotspot ? 2 : 1;
}

// True when the board is networked through its USB gadget port.
bool Get_Network_Interactor::usbNetworkActive()
{
    std::string state;
    // An unreadable controller state file does not rule USB out; only a readable state whose first
    // word is not configured does.
    if (readBoardLine(system_.path(kUdcState), state)) {
        // min covers an all-blank line, where find_first_not_of gives npos; substr then yields an
        // empty word, which fails the configured test.
        const size_t start = std::min(state.find_first_not_of(" \t\n"), state.size());
        const std::string firstWord = state.substr(start, state.find_first_of(" \t\n", start) - start);
        if (firstWord != "configured") {
            return false;
        }
    }
    std::string operstate;
    // Compared with the newline included, so the line must read exactly up followed by its line
    // ending.
    if (!readBoardLine(system_.path(kUsbOperstate), operstate) || operstate != "up\n") {
        return false;
    }
    // The last test looks for the exact padded usb0 default route line built by usbDefaultRoute.
    return boardFileHasLine(system_.path(kRoutes), usbDefaultRoute());
}

// Switches the modem's radio with AT+CFUN unless it is known to be in that
// state already. Returns 1 (on) or 0 (off) when the radio is in the state
// asked for, -1 when the modem failed.
int Get_Network_Interactor::setCellRadio(bool on)
{
    const int wanted = on ? 1 : 0;
    // Once the radio is known to be in the wanted state, no AT command is sent; each failure path
    // sets -1, so the next call queries the modem again.
    if (state_.cellRadio == wanted) {
        return wanted;
    }
    logMessage(LOG_INFO, on ? "Enabling Cell radio" : "Disabling Cell radio");
    std::string reply;
    if (modem_->sendCommand("AT+CFUN?\r", reply) != 0) {
        logMessage(LOG_ERR, "Write +CFUN? to cell device failed.");
        state_.cellRadio = -1;
        return -1;
    }
    // A query reply that already shows the wanted state is accepted without sending the set
    // command.
    if (reply.find(on ? "+CFUN: 1" : "+CFUN: 0") != std::string::npos) {
        state_.cellRadio = wanted;
        return wanted;
    }
    reply.clear();
    // Success needs both a command that was sent and an OK somewhere in the reply.
    if (modem_->sendCommand(on ? "AT+CFUN=1\r" : "AT+CFUN=0\r", reply) == 0 &&
        reply.find("OK") != std::string::npos) {
        state_.cellRadio = wanted;
        return wanted;
    }
    logMessage(LOG_ERR, on ? "Write +CFUN=1 to cell device failed." : "Write +CFUN=0 to cell device failed.");
    state_.cellRadio = -1;
    return -1;
}

bool Get_Network_Interactor::readParameter(const char* pointer, std::string& value)
{
    // Pointer and read are two calls on the shared reader, so they must stay together for each
    // parameter.
    reader_->setPointer(pointer);
    return reader_->read(value) == 0;
}

// 1 for "true", 0 for any other text, -1 (logged) when unreadable.
int Get_Network_Interactor::readFlag(const char* pointer, const char* failureFormat)
{
    std::string value;
    if (!readParameter(pointer, value)) {
        // value is logged as it stands after the failed read, which may be empty.
        logMessage(LOG_ERR, failureFormat, value.c_str());
        return -1;
    }
    // Only the exact text true means on; True or 1 count as off.
    return value == "true" ? 1 : 0;
}

int Get_Network_Interactor::getWifiEnabled()
{
    return readFlag("/data/Telemetry/Wifi", "Failed to get Wifi enabled parameter. <%s>");
}

int Get_Network_Interactor::getCellEnabled()
{
    return readFlag("/data/Telemetry/CellEnable", "Failed to get Cell enabled parameter. <%s>");
}

int Get_Network_Interactor::getWifiPowerSave()
{
    return readFlag("/data/Telemetry/WifiPowerSave", "Failed to get Wifi powersave parameter. <%s>");
}

int Get_Network_Interactor::getWifiMode()
{
    std::string value;
    if (!readParameter("/data/Telemetry/WifiMode", value)) {
        logMessage(LOG_ERR, "Failed to get Wifi mode parameter. <%s>", value.c_str());
        // Unreadable and unknown texts both give WIFI_MODE_INVALID, which switchWifiMode rejects
        // and which leaves the previous step's Wi-Fi flags in place.
        return WIFI_MODE_INVALID;
    }
    if (value == "Disconnected") {
        return WIFI_MODE_DISCONNECTED;
    }
    if (value == "Client") {
        return WIFI_MODE_CLIENT;
    }
    if (value == "Hotspot") {
        return WIFI_MODE_HOTSPOT;
    }
    logMessage(LOG_ERR, "Invalid Wifi mode parameter. <%s>", value.c_str());
    return WIFI_MODE_INVALID;
}

int Get_Network_Interactor::getWifiSsid(std::string& ssid)
{
    // The caller's string goes to the reader directly, and after a failed read it is logged as it
    // stands.
    if (!readParameter("/data/Telemetry/WifiSSID", ssid)) {
        logMessage(LOG_ERR, "Failed to get ssid <%s>.", ssid.c_str());
        return -1;
    }
    return 0;
}

int Get_Network_Interactor::getWifiPassphrase(std::string& passphrase)
{
    if (!readParameter("/data/Telemetry/WifiPassphrase", passphrase)) {
        logMessage(LOG_ERR, "Failed to get passphrase <%s>.", passphrase.c_str());
        return -1;
    }
    return 0;
}

int Get_Network_Interactor::getSerial(std::string& serial)
{
    if (!readParameter("/data/General/Serial", serial)) {
        logMessage(LOG_ERR, "Failed to get serial <%s>.", serial.c_str());
        return -1;
    }
    return 0;
}

// The transmit power in dBm; -1 when unreadable, not a whole number, or
// outside -100 to 100 dBm.
int Get_Network_Interactor::getWifiTransmitPower()
{
    std::string value;
    if (!readParameter("/data/Telemetry/WifiTransmitPower", value)) {
        // An unreadable parameter returns -1 without a log line of its own.
        return -1;
    }
    long power = 0;
    // "20" gives 20; "20 dBm", "1e2" and "101" each give -1, the last because it is beyond
    // kMaxTransmitPowerDbm.
    if (!parseDecimal(value, power) || power < -kMaxTransmitPowerDbm || power > kMaxTransmitPowerDbm) {
        logMessage(LOG_ERR, "Invalid Wifi transmit power parameter. <%s>", value.c_str());
        return -1;
    }
    return static_cast<int>(power);
}
