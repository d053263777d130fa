/*
 * Tests Get_Network_Interactor with fakes wired into it: parameter storage keyed by JSON pointer,
 * Wi-Fi and ppp devices that append each call to the board's event list, board files for USB
 * gadget state, and the pty modem reached through the real AT driver. connectNetwork makes one
 * link-choice step, superviseOnce runs a cycle that also checks connectivity and counts failures,
 * and run repeats cycles with sleeps between them. Assertions compare the order of board events,
 * the AT commands the modem newly received, the reported network type and the captured log.
 * Fixture state persists across loop iterations within a test, so each scenario resets parameters,
 * files, events and log before its step.
 */
#include "device/get_network_interactor.h"

#include <map>
#include <string>
#include <syslog.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/cell_device_iface.h"
#include "device/wifi_device_iface.h"
#include "foundation/settings.h"
#include "tests/device/fake_board.h"
#include "tests/device/modem_fixture.h"
#include "tests/support/fake_web_service.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Machine parameters by JSON pointer; one that is missing cannot be read.
class Fake_Parameters : public Settings_Reader_Iface, public Settings_Writer_Iface {
public:
    // Looks up the pointer given by the last setPointer call. A missing key fills value with a
    // message and returns -1, and the interactor quotes that message in its log, e.g. "<no such
    // parameter>".
    int read(std::string& value) override
    {
        const auto found = values.find(pointer_);
        if (found == values.end()) {
            value = "no such parameter";
            return -1;
        }
        value = found->second;
        return 0;
    }
    void setPointer(const std::string& pointer) override { pointer_ = pointer; }
    // Every write fails with -1; the interactor is only exercised through reads here.
    int write(std::string&, const std::string&, const std::string&) override { return -1; }

    // Keyed by JSON pointer such as "/data/Telemetry/WifiMode". Tests change it directly or
    // through setParameters.
    std::map<std::string, std::string> values;

private:
    // Holds whichever pointer was set last; read depends on setPointer having been called first.
    std::string pointer_;
};

// The Wi-Fi and the ppp link, noting their calls among the board's events.
class Fake_Wifi : public Wifi_Device_Iface {
public:
    explicit Fake_Wifi(Fake_Board& board) : board_(board) {}
    int setWifi(bool enable, bool hotspot, std::string name, std::string passphrase, int power, bool powerSave,
                bool radioOn) override
    {
        // Encodes the arguments as one string with booleans as 0 or 1, e.g. a client join gives
        // "setWifi(1,0,Shop,secret99,15,0,1)". Scenarios can then check values and ordering
        // against the ppp events in a single list.
        board_.events.push_back("setWifi(" + std::to_string(enable) + "," + std::to_string(hotspot) + "," + name +
                                "," + passphrase + "," + std::to_string(power) + "," + std::to_string(powerSave) +
                                "," + std::to_string(radioOn) + ")");
        // The interactor receives this from setWifi; scenarios use 1 where a client join should
        // succeed and 0 where it should not.
        return result;
    }
    int result = 0;

private:
    Fake_Board& board_;
};

class Fake_Cell : public Cell_Device_Iface {
public:
    explicit Fake_Cell(Fake_Board& board) : board_(board) {}
    int setPpp(bool wanted) override
    {
        board_.events.push_back(wanted ? "setPpp(1)" : "setPpp(0)");
        // The link comes up only when it is requested and comesUp is true; the return value
        // reports the resulting state as 1 or 0.
        up = wanted && comesUp;
        return up ? 1 : 0;
    }
    // Reflects the last setPpp call, or whatever the test assigned to up directly.
    int isPppUp() override { return up ? 1 : 0; }
    bool up = false;
    bool comesUp = true;

private:
    Fake_Board& board_;
};

// Marker for setParameters: instead of storing this value, the key is erased so that reading it
// fails.
const char* const kUnreadable = "!";

// Builds a reply to the AT+CFUN? query in the modem's CR LF framing; state is the reported radio
// value, e.g. "1" gives "\r\n+CFUN: 1\r\n\r\nOK\r\n".
std::string cfunReply(const std::string& state)
{
    return "\r\n+CFUN: " + state + "\r\n\r\nOK\r\n";
}

// A Wi-Fi client of "Shop" beside an enabled cellular link.
std::map<std::string, std::string> defaultParameters()
{
    // The serial is included because the hotspot scenarios expect it as the network name,
    // "SN-4711".
    return {{"/data/Telemetry/Wifi", "true"},
            {"/data/Telemetry/CellEnable", "true"},
            {"/data/Telemetry/WifiMode", "Client"},
            {"/data/Telemetry/WifiSSID", "Shop"},
            {"/data/Telemetry/WifiPassphrase", "secret99"},
            {"/data/Telemetry/WifiTransmitPower", "15"},
            {"/data/Telemetry/WifiPowerSave", "false"},
            {"/data/General/Serial", "SN-4711"}};
}

// Adds the fakes to the modem fixture. board is declared before wifi and cell because both hold a
// reference to it, and members are constructed in declaration order.
class Network_Fixture : public Modem_Fixture {
protected:
    Network_Fixture()
    {
        parameters.values = defaultParameters();
        // Radio set commands answer OK by default, so only tests that override them see a failure.
        // Each test supplies its own AT+CFUN? answer.
        modem.answer("AT+CFUN=1\r", "\r\nOK\r\n");
        modem.answer("AT+CFUN=0\r", "\r\nOK\r\n");
    }

    // Merges changes into the current values instead of replacing them; kUnreadable removes the
    // key.
    void setParameters(const std::map<std::string, std::string>& changes)
    {
        for (const auto& [pointer, value] : changes) {
            if (value == kUnreadable) {
                parameters.values.erase(pointer);
            } else {
                parameters.values[pointer] = value;
            }
        }
    }

    // The USB gadget port configured, usb0 up and its default route present.
    void attachUsbNetwork()
    {
        // A usb0 default route (destination 00000000, flags 0003), padded with spaces to 127
        // characters; the header line is padded as well. The "other gateway" case in the USB test
        // shows that a different gateway field is not accepted.
        std::string route = "usb0\t00000000\t0200000A\t0003\t0\t0\t0\t00000000\t0\t0\t0";
        route.resize(127, ' ');
        board.writeFile("/sys/class/udc/musb-hdrc.0.auto/state", "configured\n");
        board.writeFile("/sys/class/net/usb0/operstate", "up\n");
        board.writeFile("/proc/net/route",
                        std::string("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT")
                                .append(127 - 74, ' ') +
                            "\n" + route + "\n");
    }

    // Removing all three files makes the USB check fail, so the step falls through to Wi-Fi and
    // ppp.
    void detachUsbNetwork()
    {
        board.removeFile("/sys/class/udc/musb-hdrc.0.auto/state");
        board.removeFile("/sys/class/net/usb0/operstate");
        board.removeFile("/proc/net/route");
    }

    // Must stay declared before wifi and cell, which bind to it during construction.
    Fake_Board board;
    Fake_Parameters parameters;
    Fake_Wifi wifi{board};
    Fake_Cell cell{board};
};

using GetNetworkInteractor = Network_Fixture;

} // namespace

// Before any step the interactor reports no connection and an empty type, not "None".
TEST_F(GetNetworkInteractor, OfflineWithNoTypeBeforeTheFirstStep)
{
    Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access());
    EXPECT_FALSE(network.isConnected());
    EXPECT_EQ("", network.getNetworkType());
}

TEST_F(GetNetworkInteractor, OneStepChoosesTheLink)
{
    // Expected event strings shared by several rows. dropNetwork disables Wi-Fi with an empty name
    // and passphrase but leaves the radio on; radioOff also sets the last flag to 0.
    const std::string client = "setWifi(1,0,Shop,secret99,15,0,1)";
    const std::string dropNetwork = "setWifi(0,0,,,15,0,1)";
    const std::string radioOff = "setWifi(0,0,,,15,0,0)";
    const std::string cfunQuery = "AT+CFUN?\r";
    // Each row gives the parameter changes, the starting link state, the ppp state, the Wi-Fi
    // answer and the modem's CFUN reply. It then expects the event order, the new AT commands, the
    // type, the return value and one log message.
    const struct Scenario {
        const char* name;
        std::map<std::string, std::string> parameters;
        // Passed to setLinkState before the step; {} is the default state. The "connected wifi
        // outside client mode" message shows that {true, false, false, -1} starts with wifi
        // connected <1>.
        Network_Link_State before;
        bool pppUp;
        int wifiResult;
        const char* modemRadio; // what AT+CFUN? reports; null: the modem is silent
        std::vector<std::string> events;
        std::vector<std::string> atCommands;
        const char* type;
        int result;
        const char* message;
        // Defaults to false, so only the last row sees the USB gadget files.
        bool usbNetwork = false;
    } scenarios[] = {
        {"client joins while ppp is up", {}, {}, true, 1, "1",
         {client, "setPpp(0)"}, {cfunQuery}, "WiFi", 0, "Connected to wifi, disabling ppp."},
        {"client cannot join: ppp takes over", {}, {}, false, 0, "1",
         {client, dropNetwork, "setPpp(1)"}, {cfunQuery}, "Cell", 1, "Disconnecting wifi, connecting to ppp."},
        {"hotspot beside ppp",
         {{"/data/Telemetry/WifiMode", "Hotspot"}, {"/data/Telemetry/WifiTransmitPower", "10"},
          {"/data/Telemetry/WifiPowerSave", "true"}},
         {}, false, 1, "1",
         {"setWifi(1,1,SN-4711,lanterns,10,1,1)", "setPpp(1)"}, {cfunQuery}, "Cell", 0,
         "Disconnecting wifi, connecting to ppp."},
        {"hotspot without cell", {{"/data/Telemetry/WifiMode", "Hotspot"}, {"/data/Telemetry/CellEnable", "false"}},
         {}, false, 1, "1",
         {"setWifi(1,1,SN-4711,lanterns,15,0,1)"}, {cfunQuery, "AT+CFUN=0\r"}, "None", -1,
         "Failed to connect to wifi or cellular"},
        {"everything off", {{"/data/Telemetry/Wifi", "false"}, {"/data/Telemetry/CellEnable", "false"}},
         {}, true, 0, "1",
         {"setPpp(0)", radioOff}, {cfunQuery, "AT+CFUN=0\r"}, "None", -1, "Failed to connect to wifi or cellular"},
        {"radio switched on for ppp", {{"/data/Telemetry/Wifi", "false"}}, {}, false, 0, "0",
         {radioOff, "setPpp(1)"}, {cfunQuery, "AT+CFUN=1\r"}, "Cell", 0, "Enabling Cell radio"},
        {"unreadable wifi setting leaves the wifi alone", {{"/data/Telemetry/Wifi", kUnreadable}}, {}, false, 1, "1",
         {"setPpp(1)"}, {cfunQuery}, "Cell", 0, "Failed to get Wifi enabled parameter. <no such parameter>"},
        {"unreadable cell setting counts as disabled", {{"/data/Telemetry/CellEnable", kUnreadable}}, {}, true, 1,
         "0",
         {"setPpp(0)", client}, {cfunQuery}, "WiFi", 0, "Failed to get Cell enabled parameter. <no such parameter>"},
        {"connected wifi outside client mode",
         {{"/data/Telemetry/Wifi", kUnreadable}, {"/data/Telemetry/CellEnable", "false"}},
         {true, false, false, -1}, false, 1, "0", {}, {cfunQuery}, "None", -1,
         "Bad netmgr state. wifi mode <-1>, wifi connected <1>, cell connected <0>, wifi radio <0>, cell radio <0>, "
         "wifi enabled <-1>."},
        {"unreadable passphrase keeps the wifi as it was", {{"/data/Telemetry/WifiPassphrase", kUnreadable}},
         {true, false, false, -1}, false, 0, "1", {}, {cfunQuery}, "WiFi", 0,
         "Failed to get passphrase <no such parameter>."},
        {"transmit power that is not a number", {{"/data/Telemetry/WifiTransmitPower", "15dBm"}}, {}, true, 1, "1",
         {}, {cfunQuery}, "Cell", 1, "Invalid Wifi transmit power parameter. <15dBm>"},
        {"unknown wifi mode", {{"/data/Telemetry/WifiMode", "Mesh"}}, {}, false, 1, "1",
         {dropNetwork, "setPpp(1)"}, {cfunQuery}, "Cell", 0, "Invalid Wifi mode parameter. <Mesh>"},
        {"disconnected mode drops the network", {{"/data/Telemetry/WifiMode", "Disconnected"}},
         {true, false, false, -1}, false, 1, "1",
         {dropNetwork, dropNetwork, "setPpp(1)"}, {cfunQuery}, "Cell", 0, "Disconnecting wifi, connecting to ppp."},
        {"silent modem: no ppp", {}, {}, false, 0, nullptr,
         {client}, {cfunQuery}, "None", -1, "Write +CFUN? to cell device failed."},
        {"usb gadget network leaves wifi and ppp alone", {}, {}, false, 1, "1", {}, {cfunQuery}, "Other", 0, "",
         true},
    };

    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // Reset before merging, because setParameters keeps the previous row's changes.
        parameters.values = defaultParameters();
        setParameters(s.parameters);
        if (s.usbNetwork) {
            attachUsbNetwork();
        } else {
            detachUsbNetwork();
        }
        // Cleared so that events and log lines from earlier rows cannot satisfy this row's
        // expectations.
        board.events.clear();
        log.clear();
        wifi.result = s.wifiResult;
        cell.up = s.pppUp;
        // A null entry answers with no chunks, so the query times out and the step logs "Write
        // +CFUN? to cell device failed.". In that row only the client join appears, ppp is never
        // touched, and the step returns -1 with type "None".
        if (s.modemRadio != nullptr) {
            modem.answer("AT+CFUN?\r", cfunReply(s.modemRadio));
        } else {
            modem.answer("AT+CFUN?\r", std::vector<Pty_Modem::Chunk>{});
        }
        // The modem's received list accumulates over all rows, so its length is recorded here and
        // only the commands after it are compared.
        const size_t commandsBefore = modem.received().size();

        // A new interactor for each row, so no cached radio state carries over from the previous
        // row.
        Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access());
        network.setLinkState(s.before);
        // For example, in "client cannot join" setWifi returns 0. The step logs the switch, sends
        // dropNetwork, calls setPpp(1), returns 1 and reports "Cell".
        EXPECT_EQ(s.result, network.connectNetwork());

        EXPECT_EQ(s.type, network.getNetworkType());
        EXPECT_THAT(board.events, ElementsAreArray(s.events));
        const auto received = modem.received();
        EXPECT_THAT(std::vector<std::string>(received.begin() + static_cast<long>(commandsBefore), received.end()),
                    ElementsAreArray(s.atCommands));
        // contains is a substring match; the USB row passes "" as its message, which any log
        // matches.
        EXPECT_TRUE(log.contains(s.message));
    }
}

// Both links are disabled. The first step queries CFUN, sees 1 and sends CFUN=0. After that the
// interactor keeps the radio state as 0, so later steps send no further query.
TEST_F(GetNetworkInteractor, CellRadioStateIsRememberedUntilTheModemFails)
{
    setParameters({{"/data/Telemetry/Wifi", "false"}, {"/data/Telemetry/CellEnable", "false"}});
    modem.answer("AT+CFUN?\r", cfunReply("1"));
    Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access());

    network.connectNetwork();
    network.connectNetwork();
    // Only two commands after two steps shows that the second step reused the remembered state.
    EXPECT_THAT(modem.received(), ElementsAre("AT+CFUN?\r", "AT+CFUN=0\r"));
    EXPECT_EQ(0, network.linkState().cellRadio);

    // A radio that cannot be switched is asked again on the next step.
    setParameters({{"/data/Telemetry/CellEnable", "true"}});
    modem.answer("AT+CFUN?\r", cfunReply("0"));
    // An ERROR reply makes switching the radio on fail, which leaves cellRadio at -1.
    modem.answer("AT+CFUN=1\r", "\r\nERROR\r\n");
    network.connectNetwork();
    EXPECT_TRUE(log.has(LOG_ERR, "Write +CFUN=1 to cell device failed."));
    EXPECT_EQ(-1, network.linkState().cellRadio);
    network.connectNetwork();
    // The last two commands show the step querying again after the failure and retrying CFUN=1,
    // which still answers ERROR.
    EXPECT_THAT(modem.received(), ElementsAre("AT+CFUN?\r", "AT+CFUN=0\r", "AT+CFUN?\r", "AT+CFUN=1\r", "AT+CFUN?\r",
                                              "AT+CFUN=1\r"));
}

// Each case starts from all three USB files and then removes or rewrites one of them. A missing
// gadget state file still counts as USB, but the wrong content does not; operstate must be exactly
// "up\n".
TEST_F(GetNetworkInteractor, UsbNetworkNeedsTheGadgetTheLinkAndTheRoute)
{
    setParameters({{"/data/Telemetry/Wifi", "false"}, {"/data/Telemetry/CellEnable", "false"}});
    modem.answer("AT+CFUN?\r", cfunReply("0"));
    Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access());
    const std::string route = board.readFile("/proc/net/route");

    const struct {
        const char* name;
        const char* file;
        const char* content; // null: the file is missing
        bool usb;
    } cases[] = {
        {"all there", nullptr, nullptr, true},
        {"no gadget controller state", "/sys/class/udc/musb-hdrc.0.auto/state", nullptr, true},
        {"gadget not configured", "/sys/class/udc/musb-hdrc.0.auto/state", "not attached\n", false},
        {"usb0 down", "/sys/class/net/usb0/operstate", "down\n", false},
        {"usb0 state without newline", "/sys/class/net/usb0/operstate", "up", false},
        {"no usb0", "/sys/class/net/usb0/operstate", nullptr, false},
        {"other gateway", "/proc/net/route",
         "usb0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0                                                 "
         "                                                                           \n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores all three files first, because the previous case altered one.
        attachUsbNetwork();
        if (c.file != nullptr && c.content == nullptr) {
            board.removeFile(c.file);
        } else if (c.file != nullptr) {
            board.writeFile(c.file, c.content);
        }
        board.events.clear();
        network.connectNetwork();
        EXPECT_EQ(c.usb ? "Other" : "None", network.getNetworkType());
        // "Other" means the step left Wi-Fi and ppp alone, so no events are recorded. With both
        // links disabled, every other case produces at least a Wi-Fi call.
        EXPECT_EQ(c.usb, board.events.empty());
    }
}

// AT+CREG? answers ERROR and no web service is given, so every cycle fails. Ten failures only log
// "Network connect failed."; the eleventh resets the hardware.
TEST_F(GetNetworkInteractor, CycleSetsTheConnectedFlagAndResetsASilentModem)
{
    setParameters({{"/data/Telemetry/Wifi", "false"}, {"/data/Telemetry/CellEnable", "false"}});
    modem.answer("AT+CFUN?\r", cfunReply("0"));
    modem.answer("AT+CREG?\r", "\r\nERROR\r\n");
    Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access());
    const std::vector<std::string> reset = {"setPpp(0)", "sudo /etc/init.d/S60cmux.sh restart"};
    // Keeps only the two reset steps from the event list, ignoring the setWifi calls that every
    // cycle makes.
    const auto resets = [&] {
        std::vector<std::string> seen;
        for (const std::string& event : board.events) {
            if (event == reset[0] || event == reset[1]) {
                seen.push_back(event);
            }
        }
        return seen;
    };

    for (int cycle = 1; cycle <= 10; ++cycle) {
        network.superviseOnce();
    }
    EXPECT_FALSE(network.isConnected());
    EXPECT_TRUE(log.has(LOG_INFO, "Network connect failed."));
    EXPECT_THAT(resets(), IsEmpty());

    network.superviseOnce();
    EXPECT_THAT(resets(), ElementsAreArray(reset));
    EXPECT_TRUE(log.has(LOG_ERR, "Couldn't communicate with modem. Resetting hardware."));
    // The reset pauses for three seconds after restarting the multiplexer.
    EXPECT_EQ(std::chrono::seconds(3), board.slept);
    network.superviseOnce();
    // The twelfth failing cycle resets again, giving four events: the count is not cleared by a
    // reset.
    EXPECT_EQ(4u, resets().size());

    // One answer clears the count; the cellular link now carries the traffic.
    Fake_Web_Service web;
    // Given a web service address and registration "0,1", a single cycle with cellular enabled
    // connects and reports "Cell".
    Get_Network_Interactor answering(&parameters, &parameters, &wifi, &cell, &driver, board.access(),
                                     Web_Service_Address{web.host(), web.port()});
    setParameters({{"/data/Telemetry/CellEnable", "true"}});
    modem.answer("AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n");
    answering.superviseOnce();
    EXPECT_TRUE(answering.isConnected());
    EXPECT_EQ("Cell", answering.getNetworkType());
}

// Ten failures, then one cycle registered ("0,5"), then ten more. No reset is logged, so the
// successful cycle restarts the count that eleven consecutive failures would need.
TEST_F(GetNetworkInteractor, ProbeCountStartsAgainAfterAnAnswer)
{
    Fake_Web_Service web;
    setParameters({{"/data/Telemetry/Wifi", "false"}, {"/data/Telemetry/CellEnable", "false"}});
    modem.answer("AT+CFUN?\r", cfunReply("0"));
    Get_Network_Interactor network(&parameters, &parameters, &wifi, &cell, &driver, board.access(),
                                   Web_Service_Address{web.host(), web.port()});

    modem.answer("AT+CREG?\r", "\r\nERROR\r\n");
    for (int cycle = 0; cycle < 10; ++cycle) {
        network.superviseOnce();
    }
    modem.answer("AT+CREG?\r", "\r\n+CREG: 0,5\r\n\r\nOK\r\n");
    network.superviseOnce();
    modem.answer("AT+CREG?\r", "\r\nERROR\r\n");
    for (int cycle = 0; cycle < 10; ++cycle) {
        network.superviseOnce();
    }
    EXPECT_FALSE(log.contains("Resetting hardware"));
}

// run repeats cycles with a five-second sleep between them: two sleeps add up to ten seconds.
// Every cycle throws from setWifi, and run logs the exception and continues.
TEST_F(GetNetworkInteractor, ThreadBodyRunsACycleEveryFiveSecondsAndSurvivesFailures)
{
    // Thrown from the second sleep. It escapes run, as EXPECT_THROW checks, which is how the test
    // ends the loop.
    struct Stop {};
    struct Throwing_Wifi : Wifi_Device_Iface {
        int setWifi(bool, bool, std::string, std::string, int, bool, bool) override
        {
            throw std::runtime_error("driver gone");
        }
    } brokenWifi;
    // Wi-Fi stays enabled, so each step calls the throwing setWifi.
    setParameters({{"/data/Telemetry/CellEnable", "false"}});
    modem.answer("AT+CFUN?\r", cfunReply("0"));
    modem.answer("AT+CREG?\r", "\r\nERROR\r\n");
    board.onSleep = [&] {
        if (board.sleepCount == 2) {
            throw Stop{};
        }
    };
    Get_Network_Interactor network(&parameters, &parameters, &brokenWifi, &cell, &driver, board.access());

    EXPECT_THROW(network.run(), Stop);
    EXPECT_EQ(std::chrono::seconds(10), board.slept);
    EXPECT_TRUE(log.has(LOG_ERR, "Network cycle failed: driver gone"));
}
