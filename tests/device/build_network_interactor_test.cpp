/*
 * Checks that buildNetworkInteractor sets up the board once and keeps its objects for later calls.
 * The first call exports three GPIO pins, sets them as outputs, runs 9 set-up events on the fake
 * board and reads the Telemetry parameters from the fake web service. With Wi-Fi and the cell link
 * disabled, connecting fails and runs nothing; a second call given only the driver repeats none of
 * the set-up.
 */
#include "device/build_network_interactor.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/device/fake_board.h"
#include "tests/device/modem_fixture.h"
#include "tests/support/fake_web_service.h"

using ::testing::ElementsAre;

using BuildNetworkInteractor = Modem_Fixture;

TEST_F(BuildNetworkInteractor, BuildsTheHardwareOnceAndReadsTheParametersOfTheWebService)
{
    // The factory keeps its objects for the process: what they point at must
    // live as long.
    static Fake_Board board;
    // Static for the same reason as the board: the factory keeps the service's address for the
    // process.
    static Fake_Web_Service web;
    for (const char* pin : {"gpio28", "gpio58", "gpio59"}) {
        std::filesystem::create_directories(board.path("/sys/class/gpio/") + pin);
    }
    std::filesystem::create_directories(board.path("/tmp"));
    // Starts empty, so reading it afterwards shows each pin number written one after another:
    // "28", "58", "59" make "285859".
    board.writeFile("/sys/class/gpio/export", "");
    web.setData("/parameters", {{"Telemetry", {{"Wifi", false}, {"CellEnable", false}}}});
    modem.answer("AT+CFUN?\r", "\r\n+CFUN: 0\r\n\r\nOK\r\n");

    // Built without superuser rights.
    Get_Network_Interactor network =
        buildNetworkInteractor(&driver, board.access(false), Web_Service_Address{web.host(), web.port()});

    EXPECT_EQ("285859", board.readFile("/sys/class/gpio/export"));
    for (const char* pin : {"gpio28", "gpio58", "gpio59"}) {
        EXPECT_EQ("out", board.readFile(std::string("/sys/class/gpio/") + pin + "/direction"));
    }
    const size_t setUpCommands = board.events.size();
    EXPECT_EQ(9u, setUpCommands);

    EXPECT_EQ(-1, network.connectNetwork());
    EXPECT_EQ("None", network.getNetworkType());
    EXPECT_EQ("/parameters", web.requests().front().path);
    // Wi-Fi disabled: the radio was never on, so nothing was run.
    EXPECT_EQ(setUpCommands, board.events.size());

    // Given only the driver, the factory returns its kept objects: no new events and no new
    // exports.
    Get_Network_Interactor again = buildNetworkInteractor(&driver);
    EXPECT_EQ(setUpCommands, board.events.size());
    EXPECT_EQ("285859", board.readFile("/sys/class/gpio/export"));
}
