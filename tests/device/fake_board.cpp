/*
 * Implements the fake board: each command line is recorded, then its effect runs, then its
 * scripted status is returned, 0 by default. Sleeps add up in slept and sleepCount and then call
 * onSleep. access points a System_Access's runner, sleeper and root at this board, and board
 * paths, which start with "/", map into the temp directory. Fake_Pin adds each write to the
 * board's events.
 */
#include "tests/device/fake_board.h"

#include <filesystem>

int Fake_Board::run(const std::string& command)
{
    events.push_back(command);
    // The effect runs before the status is looked up, so it can change the board's files before
    // the caller checks them.
    const auto effect = effects_.find(command);
    if (effect != effects_.end()) {
        effect->second();
    }
    const auto status = statuses_.find(command);
    return status == statuses_.end() ? 0 : status->second;
}

void Fake_Board::sleepFor(std::chrono::milliseconds duration)
{
    slept += duration;
    ++sleepCount;
    if (onSleep) {
        onSleep();
    }
}

System_Access Fake_Board::access(bool superuser)
{
    System_Access system;
    system.commands = this;
    system.sleeper = this;
    system.root = dir_.path();
    system.superuser = superuser;
    return system;
}

std::string Fake_Board::path(const std::string& boardPath) const
{
    return dir_.path() + boardPath;
}

void Fake_Board::writeFile(const std::string& boardPath, const std::string& content)
{
    // Drops the leading "/" so that Temp_Dir gets a path relative to its directory; boardPath must
    // start with "/".
    dir_.write(boardPath.substr(1), content);
}

void Fake_Board::removeFile(const std::string& boardPath)
{
    std::filesystem::remove(path(boardPath));
}

bool Fake_Board::exists(const std::string& boardPath) const
{
    return std::filesystem::exists(path(boardPath));
}

std::string Fake_Board::readFile(const std::string& boardPath) const
{
    return dir_.read(boardPath.substr(1));
}

void Fake_Board::onCommand(const std::string& command, std::function<void()> effect)
{
    // A later effect for the same command line replaces the earlier one.
    effects_[command] = std::move(effect);
}

void Fake_Board::setStatus(const std::string& command, int status)
{
    statuses_[command] = status;
}

int Fake_Pin::setValue(bool high)
{
    // Noted as "pin 58 high" and the like, among the commands in order; always reports success.
    board_.events.push_back("pin " + std::to_string(pin_) + (high ? " high" : " low"));
    return 0;
}
