#pragma once
// AT command driver over the modem's serial device (a pseudo-terminal on the
// board): a raw 115200-baud line, one command at a time under a mutex.

#include <chrono>
#include <mutex>
#include <string>

#include <termios.h>

#include "device/at_drv_iface.h"
#include "foundation/sleeper.h"

// How long the driver waits for the modem. The defaults are the board's;
// tests shorten them so that a silent modem costs little time.
struct At_Command_Timing {
    // One wait for reply bytes, and how many empty waits fail a command; a
    // reply that has begun must be complete within the same time in all.
    std::chrono::milliseconds readTimeout{500};
    int readTimeouts = 10;
    // Silence after reply bytes that ends a reply without a final result code.
    std::chrono::milliseconds quietGap{200};
    // Further open attempts after a failed one, and the pause before each.
    int openRetries = 10;
    std::chrono::milliseconds openRetryPause{1000};
};

class At_Command : public AT_Drv_Iface {
public:
    // Opens the port at once; a port that cannot be opened now is opened
    // again by the next command.
    explicit At_Command(const std::string& devicePath, Sleeper_Iface& sleeper = defaultSleeper(),
                        At_Command_Timing timing = At_Command_Timing());
    ~At_Command() override;
    At_Command(const At_Command&) = delete;
    At_Command& operator=(const At_Command&) = delete;

    // Reply: everything the modem sent up to its final result code line ("OK",
    // "ERROR", "+CME ERROR: n", "+CMS ERROR: n") or a quiet gap, at most 1023
    // bytes; emptied after a read failure or silence, left as it was after a
    // write failure.
    int sendCommand(std::string command, std::string& reply) override;

private:
    void openPort();
    void closePort();
    int setInterfaceAttribs(int fd, speed_t speed);
    int setBlocking(int fd, int shouldBlock);
    bool writeCommand(const std::string& command);
    int readReply(std::string& reply);

    int fd_;
    std::mutex mutex_;
    std::string devicePath_;
    bool open_;
    Sleeper_Iface& sleeper_;
    At_Command_Timing timing_;
};
