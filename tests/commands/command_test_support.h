#pragma once
// Helpers of the command tests: command messages, answers read back, a driver
// that plays the cloud's command worker, a fixed clock and a time-zone scope.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "foundation/command_table.h"
#include "foundation/observer.h"
#include "foundation/time_iface.h"

// A command message as the cloud sends it: the members plus "command" and
// "metadata"."message_UUID".
inline std::string commandMessage(const std::string& name, nlohmann::json members = nlohmann::json::object(),
                                  const std::string& uuid = "u-1")
{
    members["command"] = name;
    members["metadata"] = {{"message_UUID", uuid}};
    return members.dump();
}

// An answer document read back; a test failure when it lacks a member.
struct Command_Answer {
    int status = 99;
    int detail = 99;
    std::string statusName;
    std::string message;
    nlohmann::json uuid;
};

inline Command_Answer readAnswer(const std::string& text)
{
    Command_Answer answer;
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    EXPECT_TRUE(document.is_object()) << text;
    if (!document.is_object()) {
        return answer;
    }
    for (const char* member : {"status", "StatusCode", "StatusDetail", "StatusDetailCode", "message", "metadata",
                               "message_timestamp"}) {
        EXPECT_TRUE(document.contains(member)) << member << " missing in " << text;
    }
    answer.status = document.value("StatusCode", 99);
    answer.detail = document.value("StatusDetailCode", 99);
    answer.statusName = document.value("status", "");
    answer.message = document.value("message", "");
    if (document.contains("metadata") && document["metadata"].is_object()) {
        answer.uuid = document["metadata"].value("message_UUID", nlohmann::json("absent"));
    }
    return answer;
}

// Plays the cloud's command worker: calls the handler again with the same
// message while it answers WAIT, pausing briefly between calls, up to a deadline.
class Command_Driver {
public:
    explicit Command_Driver(Command_Handler handler, Observer_Iface* bound = nullptr)
        : handler_(std::move(handler)), bound_(bound)
    {
    }

    // One call; the answer text.
    std::string call(const std::string& message) { return handler_(message, bound_, &subject_); }

    // Calls until the answer is not WAIT; that answer.
    Command_Answer run(const std::string& message, std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        const auto end = std::chrono::steady_clock::now() + deadline;
        Command_Answer answer = readAnswer(call(message));
        calls_ = 1;
        while (answer.status == 2 && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            answer = readAnswer(call(message));
            calls_ += 1;
        }
        EXPECT_NE(answer.status, 2) << "still waiting after the deadline";
        return answer;
    }

    int calls() const { return calls_; }

private:
    Command_Handler handler_;
    Observer_Iface* bound_;
    Observable_Iface subject_;
    int calls_ = 0;
};

class Fixed_Clock : public Time_Source_Iface {
public:
    explicit Fixed_Clock(time_t seconds) : seconds(seconds) {}
    time_t getSeconds() override { return seconds; }
    time_t seconds;
};

// Sets TZ (a POSIX rule such as "EST5EDT,M3.2.0,M11.1.0", no zone files needed)
// for the scope, restoring the previous value after.
class Scoped_Timezone {
public:
    explicit Scoped_Timezone(const std::string& zone)
    {
        if (const char* previous = std::getenv("TZ")) {
            previous_ = previous;
        }
        setenv("TZ", zone.c_str(), 1);
        tzset();
    }
    ~Scoped_Timezone()
    {
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    Scoped_Timezone(const Scoped_Timezone&) = delete;
    Scoped_Timezone& operator=(const Scoped_Timezone&) = delete;

private:
    std::optional<std::string> previous_;
};

// Sets the process's umask (0: as the daemon runs) and restores it on exit.
class Scoped_Umask {
public:
    explicit Scoped_Umask(mode_t mask) : previous_(umask(mask)) {}
    ~Scoped_Umask() { umask(previous_); }
    Scoped_Umask(const Scoped_Umask&) = delete;
    Scoped_Umask& operator=(const Scoped_Umask&) = delete;

private:
    mode_t previous_;
};

// The permission bits of path; 0 when it cannot be read.
inline mode_t modeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}
