/*
 * Runs a scripted modem on the master side of a pseudo-terminal with one reader thread. run()
 * polls the master, cuts the input into commands ending in '\r' and passes each to handle(), which
 * records it and writes the scripted reply chunk by chunk. Test threads script replies and read
 * records under the same mutex, and changed_ wakes waitForChunksSent and pause. stop() sets
 * stopping_ and joins the reader, so the master is closed only after that.
 */
#include "tests/support/pty_modem.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

namespace {

constexpr int kPollMilliseconds = 10;

} // namespace

Pty_Modem::Pty_Modem()
{
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    path_ = name;
    // Keeps child processes started by the code under test from inheriting either side.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
}

Pty_Modem::~Pty_Modem()
{
    stop();
    if (master_ >= 0) {
        close(master_);
    }
    close(slave_);
}

void Pty_Modem::answer(const std::string& command, const std::string& reply)
{
    answer(command, std::vector<Chunk>{{reply, std::chrono::milliseconds(0)}});
}

void Pty_Modem::answer(const std::string& command, std::vector<Chunk> reply)
{
    std::lock_guard<std::mutex> lock(mutex_);
    script_[command] = std::move(reply);
}

std::vector<std::string> Pty_Modem::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool Pty_Modem::waitForChunksSent(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return chunksSent_ >= count; });
}

void Pty_Modem::hangUp()
{
    stop();
    // stop() has already joined the reader, so no read or write is using master_ when it closes;
    // the destructor then skips it because it is -1.
    close(master_);
    master_ = -1;
}

void Pty_Modem::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Pty_Modem::pause(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // True when the whole delay passed; false as soon as stop() sets stopping_, so a long delay
    // cannot hold up the join.
    return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

void Pty_Modem::run()
{
    std::string pending;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        struct pollfd waiting = {master_, POLLIN, 0};
        // The short poll time-out bounds how long stop() waits, since the loop rechecks stopping_
        // at least every kPollMilliseconds.
        if (poll(&waiting, 1, kPollMilliseconds) <= 0 || (waiting.revents & POLLIN) == 0) {
            continue;
        }
        char buffer[256];
        const ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) {
            continue;
        }
        pending.append(buffer, static_cast<size_t>(count));
        // For example "AT\rATI\rAT+C" yields "AT\r" and then "ATI\r", keeping "AT+C" in pending
        // until its '\r' arrives.
        for (size_t end = pending.find('\r'); end != std::string::npos; end = pending.find('\r')) {
            const std::string command = pending.substr(0, end + 1);
            pending.erase(0, end + 1);
            handle(command);
        }
    }
}

void Pty_Modem::handle(const std::string& command)
{
    std::vector<Chunk> reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(command);
        const auto found = script_.find(command);
        if (found != script_.end()) {
            // Copied under the lock so that the script can be changed while this reply is being
            // sent.
            reply = found->second;
        }
    }
    changed_.notify_all();

    for (const Chunk& chunk : reply) {
        if (chunk.delay.count() > 0 && !pause(chunk.delay)) {
            return;
        }
        size_t done = 0;
        while (done < chunk.text.size()) {
            const ssize_t written = write(master_, chunk.text.data() + done, chunk.text.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            // Any other failure abandons the rest of the chunk, which is still counted as sent.
            if (written <= 0) {
                break;
            }
            done += static_cast<size_t>(written);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++chunksSent_;
        }
        changed_.notify_all();
    }
}
