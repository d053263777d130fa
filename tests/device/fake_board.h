#pragma once
// A board in a temp directory for the network classes: records every command
// line and sleep, and can act on the board's files when a command runs (as
// rmmod takes the driver out of /proc/modules), the way the board would.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/hw_iface.h"
#include "device/system_access.h"
#include "foundation/command_runner.h"
#include "foundation/sleeper.h"
#include "tests/support/temp_dir.h"

class Fake_Board : public Command_Runner_Iface, public Sleeper_Iface {
public:
    int run(const std::string& command) override;
    void sleepFor(std::chrono::milliseconds duration) override;

    // The access that points the classes at this board.
    System_Access access(bool superuser = true);

    // Board files by their board path ("/sys/class/net/ppp0/operstate").
    std::string path(const std::string& boardPath) const;
    void writeFile(const std::string& boardPath, const std::string& content);
    void removeFile(const std::string& boardPath);
    bool exists(const std::string& boardPath) const;
    std::string readFile(const std::string& boardPath) const;

    // What a command does besides being recorded, and the status it returns.
    void onCommand(const std::string& command, std::function<void()> effect);
    void setStatus(const std::string& command, int status);
    // Runs after each sleep; the total slept so far is in slept.
    std::function<void()> onSleep;

    // Every command line in order, with other events noted by the fakes.
    std::vector<std::string> events;
    std::chrono::milliseconds slept{0};
    int sleepCount = 0;

private:
    Temp_Dir dir_;
    std::map<std::string, std::function<void()>> effects_;
    std::map<std::string, int> statuses_;
};

// A GPIO line that notes its writes among the board's events ("pin 28 high").
class Fake_Pin : public Hw_Iface {
public:
    Fake_Pin(Fake_Board& board, int pin) : board_(board), pin_(pin) {}
    int setValue(bool high) override;
    int getValue() override { return -1; }
    int configure(bool) override { return 0; }

private:
    Fake_Board& board_;
    int pin_;
};
