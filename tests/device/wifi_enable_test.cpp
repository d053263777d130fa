/*
 * Checks how Wifi_Enable drives the radio power pin, the wilc-spi driver, wpa_supplicant and its
 * configuration through a Fake_Board. The board records each command and pin change in events,
 * adds up sleeps in slept, and runs hooks registered for exact commands. The fixture's hooks mimic
 * the board: removing the driver drops it from /proc/modules and deletes operstate, loading it
 * restores both, and starting the supplicant saves the configuration and writes stateAfterStart to
 * operstate. The tests cover client, hotspot and dormant setups, change detection, a link that
 * comes late, switching the radio off, file permissions, refused names and shell quoting.
 */
#include "device/wifi_enable.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/linux_fs_file.h"
#include "tests/device/fake_board.h"
#include "tests/support/log_capture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Wifi_Enable reads this file to learn whether the link is "up", which decides between 1 and 0.
const std::string kOperstate = "/sys/class/net/wlan0/operstate";
// Its "wilc," entry must not count as the driver being loaded; otherwise the wait for removal
// would add to slept in every test.
const std::string kOtherModule = "cfg80211 864256 1 wilc, Live 0x7f100000\n";
// /proc/modules lists the driver with an underscore, while commands name it with a hyphen.
const std::string kDriverLine = "wilc_spi 200704 0 - Live 0x7f000000\n";
// Every configuration written starts with these two lines.
const std::string kHeader = "ctrl_interface=/run/wpa_supplicant\nupdate_config=1\n";
const std::string kStartSupplicant = "sudo /sbin/wpa_supplicant -B -i wlan0 -c /tmp/wpa.conf";

// What the board runs to switch the radio on, and to restart the supplicant.
const std::vector<std::string> kRadioOn = {
    "sudo /sbin/dhclient -r wlan0", "sudo /etc/init.d/S80dhcp-server stop", "sudo /sbin/rmmod wilc-spi",
    "pin 28 low", "sudo /sbin/wpa_cli terminate", "pin 28 high", "sudo /sbin/modprobe wilc-spi"};
// The first client call runs the radio-on sequence and then this restart sequence.
const std::vector<std::string> kRestart = {"sudo /sbin/rmmod wilc-spi", "pin 28 low",
                                           "sudo /sbin/wpa_cli terminate", "pin 28 high",
                                           "sudo /sbin/modprobe wilc-spi"};

// Concatenates expected event lists in order.
std::vector<std::string> joined(std::vector<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct WifiEnable : ::testing::Test {
    WifiEnable()
    {
        std::filesystem::create_directories(board.path("/tmp"));
        board.writeFile("/proc/modules", kOtherModule + kDriverLine);
        // Without this hook the driver would seem to stay loaded, and each removal would wait its
        // full bounded time.
        board.onCommand("sudo /sbin/rmmod wilc-spi", [this] {
            board.writeFile("/proc/modules", kOtherModule);
            board.removeFile(kOperstate);
        });
        board.onCommand("sudo /sbin/modprobe wilc-spi", [this] {
            board.writeFile("/proc/modules", kOtherModule + kDriverLine);
            board.writeFile(kOperstate, "down\n");
        });
        // Saves the configuration as it stands when the supplicant starts, because later calls
        // rewrite it.
        board.onCommand(kStartSupplicant, [this] {
            configAtStart = board.readFile("/tmp/wpa.conf");
            board.writeFile(kOperstate, stateAfterStart);
        });
    }

    // Acts as wpa_passphrase does for these exact arguments.
    void passphraseCommand(const std::string& command, const std::string& block)
    {
        // Appends like the real redirection, so the block lands after the header Wifi_Enable
        // wrote.
        board.onCommand(command, [this, block] {
            board.writeFile("/tmp/wpa.conf", board.readFile("/tmp/wpa.conf") + block);
        });
    }

    // The arguments radio-on tests pass. In this suite a last argument of false switches the radio
    // off, and a second argument of true sets up a hotspot.
    int client(const std::string& name, const std::string& passphrase, int power = 15, bool powerSave = true)
    {
        return wifi.setWifi(true, false, name, passphrase, power, powerSave, true);
    }

    Fake_Board board;
    Fake_Pin power{board, 28};
    // File access is rooted at the board's /tmp, so the configuration lands at /tmp/wpa.conf on
    // the board.
    Linux_FS_File tmp{board.path("/tmp")};
    Wifi_Enable wifi{&power, &tmp, board.access()};
    // Changed by tests to simulate a link that is late or dormant.
    std::string stateAfterStart = "up\n";
    std::string configAtStart;
    Log_Capture logs;
};

// The block the scripted wpa_passphrase appends for Shop.
const std::string kShopBlock = "network={\n\tssid=\"Shop\"\n\tpsk=0123abcd\n}\n";

} // namespace

TEST_F(WifiEnable, FirstClientCallPowersTheRadioAndJoinsTheNetwork)
{
    passphraseCommand("wpa_passphrase 'Shop' 'secret99' >> /tmp/wpa.conf", kShopBlock);

    EXPECT_EQ(1, client("Shop", "secret99"));

    // Power 15 becomes "txpower fixed 1500", which is 100 times the argument, and dhclient runs
    // only after the link is up.
    EXPECT_THAT(board.events, ElementsAreArray(joined({kRadioOn, kRestart,
                                                       {"wpa_passphrase 'Shop' 'secret99' >> /tmp/wpa.conf",
                                                        kStartSupplicant,
                                                        "sudo /sbin/iw dev wlan0 set txpower fixed 1500",
                                                        "sudo /sbin/iw dev wlan0 set power_save on",
                                                        "sudo /sbin/dhclient wlan0"}})));
    EXPECT_EQ(kHeader + kShopBlock, configAtStart);
    EXPECT_EQ(std::chrono::seconds(5), board.slept); // the radio switch only; the link came at once
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Enabling wifi radio."));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi attempting to connect to <Shop>."));

    // The configuration holds the passphrase: its owner alone may read it.
    struct stat info {};
    ASSERT_EQ(0, ::stat(board.path("/tmp/wpa.conf").c_str(), &info));
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

TEST_F(WifiEnable, UnchangedSettingsRunNothingAndAPassphraseChangeRestarts)
{
    passphraseCommand("wpa_passphrase 'Shop' 'secret99' >> /tmp/wpa.conf", kShopBlock);
    ASSERT_EQ(1, client("Shop", "secret99"));
    board.events.clear();

    // Power and power-save changes alone run nothing; the call still returns 1 because the link is
    // up.
    EXPECT_EQ(1, client("Shop", "secret99", 10, false)); // power alone is no change
    EXPECT_THAT(board.events, IsEmpty());

    EXPECT_EQ(1, client("Shop", "other-secret"));
    // A new passphrase runs the restart sequence without the radio-on steps.
    EXPECT_THAT(board.events, ElementsAreArray(joined({kRestart,
                                                       {"wpa_passphrase 'Shop' 'other-secret' >> /tmp/wpa.conf",
                                                        kStartSupplicant,
                                                        "sudo /sbin/iw dev wlan0 set txpower fixed 1500",
                                                        "sudo /sbin/iw dev wlan0 set power_save on",
                                                        "sudo /sbin/dhclient wlan0"}})));
}

TEST_F(WifiEnable, LinkThatComesLateIsFoundByALaterCall)
{
    stateAfterStart = "down\n";
    EXPECT_EQ(0, client("Shop", "secret99"));
    // 5 s for the radio switch plus 10 s spent waiting for operstate to come up.
    EXPECT_EQ(std::chrono::seconds(5 + 10), board.slept);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi /sys/class/net/wlan0/operstate didn't come \"up\". Continuing to check."));
    // A call whose link is not up stops after starting the supplicant.
    EXPECT_EQ(kStartSupplicant, board.events.back()); // no radio settings yet

    board.events.clear();
    board.writeFile(kOperstate, "up\n");
    // Once operstate reads up, the pending radio settings and dhclient run exactly once.
    EXPECT_EQ(1, client("Shop", "secret99"));
    EXPECT_THAT(board.events, ElementsAre("sudo /sbin/iw dev wlan0 set txpower fixed 1500",
                                          "sudo /sbin/iw dev wlan0 set power_save on", "sudo /sbin/dhclient wlan0"));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi /sys/class/net/wlan0/operstate \"up\"."));

    board.events.clear();
    EXPECT_EQ(1, client("Shop", "secret99"));
    EXPECT_THAT(board.events, IsEmpty());

    board.writeFile(kOperstate, "down\n");
    // A link that drops only changes the result; no commands run.
    EXPECT_EQ(0, client("Shop", "secret99"));
    EXPECT_THAT(board.events, IsEmpty());
}

TEST_F(WifiEnable, HotspotCarriesItsOwnNetworkBlockAndAddressing)
{
    EXPECT_EQ(1, wifi.setWifi(true, true, "SN-4711", "lanterns", 10, false, true));

    // The hotspot block is written by Wifi_Enable itself, with the passphrase quoted and no
    // wpa_passphrase call. Power 10 gives txpower 1000.
    EXPECT_EQ(kHeader +
                  "network={\n"
                  "  ssid=\"SN-4711\"\n"
                  "  mode=2\n"
                  "  key_mgmt=WPA-PSK\n"
                  "  psk=\"lanterns\"\n"
                  "  frequency=2437\n"
                  "}\n",
              configAtStart);
    EXPECT_THAT(board.events, ElementsAreArray(joined({kRadioOn, kRestart,
                                                       {kStartSupplicant,
                                                        "sudo /sbin/iw dev wlan0 set txpower fixed 1000",
                                                        "sudo /sbin/iw dev wlan0 set power_save off",
                                                        "sudo /usr/sbin/ifconfig wlan0 192.168.0.1",
                                                        "sudo /etc/init.d/S80dhcp-server restart"}})));
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi attempting to set up hotspot as <SN-4711>."));
}

TEST_F(WifiEnable, WithoutANetworkTheSupplicantRunsDormant)
{
    stateAfterStart = "dormant\n";
    // With no name the configuration holds only the header, and no dhclient runs, although
    // operstate reads dormant.
    EXPECT_EQ(1, wifi.setWifi(false, false, "", "", 15, false, true));
    EXPECT_EQ(kHeader, configAtStart);
    EXPECT_THAT(board.events, ElementsAreArray(joined({kRadioOn, kRestart,
                                                       {kStartSupplicant,
                                                        "sudo /sbin/iw dev wlan0 set txpower fixed 1500",
                                                        "sudo /sbin/iw dev wlan0 set power_save off"}})));
}

TEST_F(WifiEnable, RadioOffRunsItsSequenceOnce)
{
    // A radio that was never on has nothing to switch off.
    EXPECT_EQ(0, wifi.setWifi(false, false, "", "", 15, false, false)); // never on: nothing to do
    EXPECT_THAT(board.events, IsEmpty());

    ASSERT_EQ(1, client("Shop", "secret99"));
    board.events.clear();
    board.slept = std::chrono::milliseconds(0);

    EXPECT_EQ(0, wifi.setWifi(false, false, "", "", 15, false, false));
    // The off sequence ends after the supplicant is terminated: no pin high and no modprobe.
    EXPECT_THAT(board.events, ElementsAre("sudo /sbin/dhclient -r wlan0", "sudo /etc/init.d/S80dhcp-server stop",
                                          "sudo /sbin/rmmod wilc-spi", "pin 28 low", "sudo /sbin/wpa_cli terminate"));
    EXPECT_EQ(std::chrono::seconds(5), board.slept);
    EXPECT_TRUE(logs.has(LOG_DEBUG, "Wifi radio disabled."));

    board.events.clear();
    // A second off call finds the radio already off.
    EXPECT_EQ(0, wifi.setWifi(false, false, "", "", 15, false, false));
    EXPECT_THAT(board.events, IsEmpty());
}

TEST_F(WifiEnable, RadioSwitchedBackOnJoinsTheSameNetworkAgain)
{
    passphraseCommand("wpa_passphrase 'Shop' 'secret99' >> /tmp/wpa.conf", kShopBlock);
    ASSERT_EQ(1, client("Shop", "secret99"));
    wifi.setWifi(false, false, "", "", 15, false, false);
    board.events.clear();
    configAtStart.clear();

    EXPECT_EQ(1, client("Shop", "secret99"));
    // The configuration is rebuilt from the same settings after the radio comes back.
    EXPECT_EQ(kHeader + kShopBlock, configAtStart);
    EXPECT_EQ("sudo /sbin/dhclient wlan0", board.events.back());
}

TEST_F(WifiEnable, DriverThatStaysLoadedIsWaitedForABoundedTime)
{
    // The driver never leaves /proc/modules, so each wait for removal runs out.
    board.onCommand("sudo /sbin/rmmod wilc-spi", [] {});
    stateAfterStart = "dormant\n";
    wifi.setWifi(false, false, "", "", 15, false, true);
    EXPECT_TRUE(logs.has(LOG_ERR, "Wifi driver <wilc_spi> still loaded, going on."));
    // Two removals (radio on, supplicant restart) of 5 s each, the 5 s radio pause.
    EXPECT_EQ(std::chrono::seconds(15), board.slept);
}

TEST_F(WifiEnable, UnwritableConfigurationAbortsTheChange)
{
    // A non-empty directory where the file goes cannot be removed or replaced.
    board.writeFile("/tmp/wpa.conf/planted", "");
    EXPECT_EQ(0, client("Shop", "secret99"));
    EXPECT_TRUE(logs.has(LOG_ERR, "Unable to write wpa.conf file. Aborting."));
    // The restart sequence has already run when the write fails, so its last two events close the
    // list.
    EXPECT_EQ("pin 28 high", board.events[board.events.size() - 2]);
    EXPECT_EQ("sudo /sbin/modprobe wilc-spi", board.events.back());

    // The settings count as applied: the next call only checks the state.
    board.events.clear();
    EXPECT_EQ(0, client("Shop", "secret99"));
    EXPECT_THAT(board.events, IsEmpty());
}

TEST_F(WifiEnable, NamesWithControlCharactersAreRefused)
{
    // A newline could add lines to the network block, such as key_mgmt=NONE or a closing brace.
    EXPECT_EQ(0, client("Shop\n  key_mgmt=NONE", "secret99"));
    EXPECT_EQ(0, client("Shop", "secret99\n}"));
    EXPECT_TRUE(logs.has(LOG_ERR, "Wifi network name or passphrase holds a control character."));
    // No call may reach the supplicant or the passphrase command.
    for (const std::string& event : board.events) {
        EXPECT_NE(kStartSupplicant, event);
        EXPECT_EQ(std::string::npos, event.find("wpa_passphrase")) << event;
    }
}

// The client command runs through a real shell, with wpa_passphrase replaced
// by printf: each argument must arrive exactly as given.
TEST_F(WifiEnable, NetworkNameAndPassphraseReachTheCommandAsTwoExactWords)
{
    // The file exists only if some shell text in the names was executed.
    const std::string marker = board.path("/tmp/escaped");
    const std::string names[][2] = {
        {"Joe's \"Shop\"", "it's a 'secret'"},
        {"$(touch " + marker + ")", "`touch " + marker + "`; touch " + marker},
        {"a\\' || touch " + marker + " #", "'' $HOME * & | > < \\"},
    };
    for (const auto& name : names) {
        // A separate board each round, so each configuration starts from nothing.
        Fake_Board shell;
        std::filesystem::create_directories(shell.path("/tmp"));
        Fake_Pin pin{shell, 28};
        Linux_FS_File dir{shell.path("/tmp")};
        const std::string prefix = "wpa_passphrase ";
        const std::string suffix = " >> /tmp/wpa.conf";
        std::string seen;
        struct Shell_Runner : Command_Runner_Iface {
            std::string prefix, suffix, target, *seen;
            int run(const std::string& command) override
            {
                // Handles only commands that start with the prefix; rfind at position 0 tests for
                // a prefix.
                if (command.rfind(prefix, 0) != 0) {
                    return 0;
                }
                *seen = command;
                // Keeps the two quoted words between the prefix and the suffix, and printf then
                // writes each word the shell sees on its own line.
                const std::string words = command.substr(prefix.size(), command.size() - prefix.size() - suffix.size());
                return std::system(("printf '%s\\n' " + words + " >> '" + target + "'").c_str());
            }
        } runner;
        runner.prefix = prefix;
        runner.suffix = suffix;
        runner.target = shell.path("/tmp/wpa.conf");
        runner.seen = &seen;
        System_Access access = shell.access();
        // Commands go to this runner instead of the board's recorder, so the other commands run
        // nothing.
        access.commands = &runner;
        Wifi_Enable wifiOverShell{&pin, &dir, access};

        wifiOverShell.setWifi(true, false, name[0], name[1], 15, false, true);

        // Checks the suffix first, so the cut made at 791 matched the real command.
        ASSERT_EQ(suffix, seen.substr(seen.size() - suffix.size())) << seen;
        // Exactly two lines, equal to the name and the passphrase, show the shell saw exactly two
        // words, unchanged.
        EXPECT_EQ(kHeader + name[0] + "\n" + name[1] + "\n", shell.readFile("/tmp/wpa.conf")) << seen;
        EXPECT_FALSE(std::filesystem::exists(marker)) << seen;
    }
}
