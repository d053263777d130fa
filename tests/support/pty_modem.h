#pragma once
// A scripted modem on the master side of a real pseudo-terminal pair. The code
// under test opens path() as it opens the modem's device on the board; the
// simulator records each command it receives (text up to and with "\r") and
// answers it with the reply scripted for that exact text, chunk by chunk.
// Commands without a script get no answer.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Pty_Modem {
public:
    struct Chunk {
        std::string text;
        // Pause before this chunk is sent.
        std::chrono::milliseconds delay{0};
    };

    Pty_Modem();
    ~Pty_Modem();
    Pty_Modem(const Pty_Modem&) = delete;
    Pty_Modem& operator=(const Pty_Modem&) = delete;

    // The slave device's path.
    const std::string& path() const { return path_; }
    // The simulator's own descriptor of the slave: it keeps the terminal alive
    // and lets tests read its settings.
    int slaveFd() const { return slave_; }

    // Scripts (or replaces) the answer to one command.
    void answer(const std::string& command, const std::string& reply);
    void answer(const std::string& command, std::vector<Chunk> reply);

    std::vector<std::string> received() const;
    // Waits until this many chunks have been sent in all; false on time-out.
    bool waitForChunksSent(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Closes the master side, as a modem that disappears.
    void hangUp();

private:
    void run();
    void handle(const std::string& command);
    // False when the simulator is stopping.
    bool pause(std::chrono::milliseconds delay);
    void stop();

    int master_ = -1;
    int slave_ = -1;
    std::string path_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::map<std::string, std::vector<Chunk>> script_;
    std::vector<std::string> received_;
    size_t chunksSent_ = 0;
    std::thread thread_;
};
