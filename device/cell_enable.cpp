/*
 * Controls the ppp link by running shell commands through the system access object. The link's
 * state is judged only by whether its operstate file opens.
 */
#include "device/cell_enable.h"

#include <syslog.h>

#include "device/board_files.h"
#include "foundation/logger.h"

namespace {
constexpr const char* kPppOperstate = "/sys/class/net/ppp0/operstate";
constexpr int kLinkWaitSeconds = 10;
}

Cell_Enable::Cell_Enable(Hw_Iface* modemPinA, Hw_Iface* modemPinB, System_Access system)
    : modemPinA_(modemPinA), modemPinB_(modemPinB), system_(std::move(system))
{
}

bool Cell_Enable::linkExists() const
{
    return boardFileOpens(system_.path(kPppOperstate));
}

int Cell_Enable::setPpp(bool up)
{
    if (!up) {
        system_.commands->run("sudo /usr/bin/poff");
        return 0;
    }
    if (linkExists()) {
        return 1;
    }
    // Any half-started link is stopped first. Then the ppp module is loaded and the existing
    // default route removed before the peer is started.
    system_.commands->run("sudo /usr/bin/poff");
    system_.commands->run("sudo /sbin/modprobe ppp-generic");
    system_.commands->run("sudo /sbin/ip route del default");
    system_.commands->run("sudo /usr/bin/pon vzw-QBG96");
    // Checks after each one-second sleep, so a link that comes up is noticed within about a
    // second, and failure costs 10 s.
    for (int second = 0; second < kLinkWaitSeconds; ++second) {
        system_.sleeper->sleepFor(std::chrono::seconds(1));
        if (linkExists()) {
            return 1;
        }
    }
    logMessage(LOG_ERR, "Could not get ppp0 operstate");
    return 0;
}

int Cell_Enable::isPppUp()
{
    return linkExists() ? 1 : 0;
}
