#include "device/at_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/logger.h"

namespace {

constexpr size_t kReplyBufferSize = 1024;

// A line that ends a modem's answer to a command.
bool isFinalResult(const std::string& line)
{
    return line == "OK" || line == "ERROR" || line.rfind("+CME ERROR:", 0) == 0 ||
           line.rfind("+CMS ERROR:", 0) == 0;
}

// True once a complete line of the reply (up to its first NUL) is a final result code.
bool replyComplete(const std::string& received)
{
    const std::string text = received.substr(0, received.find('\0'));
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (isFinalResult(text.substr(start, i - start))) {
                return true;
            }
            start = i + 1;
        }
    }
    return false;
}

} // namespace

At_Command::At_Command(const std::string& devicePath, Sleeper_Iface& sleeper, At_Command_Timing timing)
    : fd_(-1), devicePath_(devicePath), open_(false), sleeper_(sleeper), timing_(timing)
{
    openPort();
}

At_Command::~At_Command()
{
    closePort();
}

void At_Command::openPort()
{
    closePort();

    // Close-on-exec: the shell commands the service runs must not inherit the modem.
    const int flags = O_RDWR | O_NOCTTY | O_SYNC | O_CLOEXEC;
    fd_ = ::open(devicePath_.c_str(), flags);
    for (int retriesLeft = timing_.openRetries - 1; fd_ < 0 && retriesLeft >= 0; --retriesLeft) {
        logMessage(LOG_DEBUG, "Failed to open pts <%s>, retry <%d>, errno <%d>.", devicePath_.c_str(),
                   retriesLeft, errno);
        sleeper_.sleepFor(timing_.openRetryPause);
        fd_ = ::open(devicePath_.c_str(), flags);
    }
    if (fd_ < 0) {
        const int error = errno;
        logMessage(LOG_ERR, "Error opening %s: %s", devicePath_.c_str(), std::strerror(error));
        return;
    }

    // Keep other processes off the modem while the service talks to it.
    (void)ioctl(fd_, TIOCEXCL);
    (void)flock(fd_, LOCK_EX | LOCK_NB);
    setInterfaceAttribs(fd_, B115200);
    setBlocking(fd_, 0);
    logMessage(LOG_DEBUG, "Opened %s", devicePath_.c_str());
    open_ = true;
}

void At_Command::closePort()
{
    if (fd_ >= 0) {
        // Give up exclusive use first: the terminal outlives our descriptor,
        // and without CAP_SYS_ADMIN the service could not open it again.
        (void)ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
    open_ = false;
}

int At_Command::setInterfaceAttribs(int fd, speed_t speed)
{
    struct termios tty;
    if (tcgetattr(fd, &tty) != 0) {
        logTrace("Error from tcgetattr: %s\n", std::strerror(errno));
        return -1;
    }

    cfsetospeed(&tty, speed);
    cfsetispeed(&tty, speed);

    tty.c_cflag |= (CLOCAL | CREAD);
    tty.c_cflag &= ~CSIZE;
    tty.c_cflag |= CS8;
    tty.c_cflag &= ~(PARENB | CSTOPB | CRTSCTS);

    tty.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tty.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tty.c_oflag &= ~OPOST;

    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 1;

    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        logTrace("Error from tcsetattr: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int At_Command::setBlocking(int fd, int shouldBlock)
{
    struct termios tty;
    if (tcgetattr(fd, &tty) != 0) {
        logTrace("Error tcgetattr: %s\n", std::strerror(errno));
        return -1;
    }

    tty.c_cc[VMIN] = shouldBlock != 0 ? 1 : 0;
    tty.c_cc[VTIME] = 5;

    if (tcsetattr(fd, TCSANOW, &tty) != 0) {
        logTrace("Error tcsetattr: %s\n", std::strerror(errno));
        return -1;
    }
    return 0;
}

int At_Command::sendCommand(std::string command, std::string& reply)
{
    std::lock_guard<std::mutex> lock(mutex_);

    if (!open_) {
        logMessage(LOG_DEBUG, "Pts not open. Opening now.");
        openPort();
    }

    // Whatever is pending now belongs to an earlier command (the rest of a
    // chunked reply, a reply that came after its command gave up, or command
    // text the other end never took, which would pile up until a write blocks).
    if (fd_ >= 0) {
        (void)tcflush(fd_, TCIOFLUSH);
    }

    if (!writeCommand(command)) {
        return -1;
    }
    (void)tcdrain(fd_);

    return readReply(reply);
}

bool At_Command::writeCommand(const std::string& command)
{
    ssize_t written = -1;
    if (fd_ < 0) {
        errno = EBADF;
    } else {
        size_t done = 0;
        while (done < command.size()) {
            written = ::write(fd_, command.data() + done, command.size() - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                break;
            }
            done += static_cast<size_t>(written);
        }
        if (done == command.size()) {
            return true;
        }
    }

    const int error = errno;
    logMessage(LOG_ERR, "Error from write: %d, %d", static_cast<int>(written), error);
    closePort();
    return false;
}

int At_Command::readReply(std::string& reply)
{
    using Clock = std::chrono::steady_clock;
    char buffer[kReplyBufferSize];
    std::string received;
    int timeouts = 0;
    // The whole reply must come within the time a silent modem is given.
    const Clock::time_point deadline = Clock::now() + timing_.readTimeout * timing_.readTimeouts;

    for (;;) {
        // Before the first bytes: the read time-out; after them: the quiet gap
        // that ends a reply without a final result code.
        std::chrono::milliseconds wait = timing_.readTimeout;
        if (!received.empty()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                break;
            }
            wait = std::min(timing_.quietGap, left);
        }
        struct pollfd waiting = {fd_, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(wait.count()));
        ssize_t count = 0;
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            count = -1;
        } else if (ready > 0) {
            count = ::read(fd_, buffer, kReplyBufferSize - 1 - received.size());
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (count == 0 && (waiting.revents & (POLLHUP | POLLERR)) != 0) {
                // The other end hung up: no reply will ever come.
                errno = EIO;
                count = -1;
            }
        }

        if (count > 0) {
            buffer[count] = '\0';
            logTrace("Read %d: \"%s\"\n", static_cast<int>(count), buffer);
            received.append(buffer, static_cast<size_t>(count));
            // A reply comes in pieces: it is whole at its final result code
            // (or when the buffer is full), never at the end of one piece.
            if (received.size() >= kReplyBufferSize - 1 || replyComplete(received)) {
                break;
            }
            continue;
        }
        if (count < 0) {
            const int error = errno;
            logMessage(LOG_ERR, "Error from read: %d: %s", static_cast<int>(count), std::strerror(error));
            closePort();
            reply.clear();
            return -1;
        }
        if (!received.empty()) {
            break; // quiet after the last bytes: the modem has said all it will
        }

        logMessage(LOG_DEBUG, "Timeout from read");
        if (++timeouts >= timing_.readTimeouts) {
            closePort();
            reply.clear();
            return -1;
        }
    }
    // The text ends at the first NUL.
    reply = received.substr(0, received.find('\0'));
    return 0;
}
