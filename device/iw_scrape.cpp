#include "device/iw_scrape.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <syslog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "foundation/logger.h"
#include "foundation/report_document.h"

namespace {

constexpr const char* kScanFile = "/tmp/scrapedFile";
constexpr std::size_t kMaxAccessPoints = 8;

// The next token of text from position, as strtok splits: runs of separators
// count as one and leading ones are skipped. False when no token is left.
bool nextToken(const std::string& text, std::size_t& position, const char* separators, std::string& token)
{
    const std::size_t start = text.find_first_not_of(separators, position);
    if (start == std::string::npos) {
        position = text.size();
        return false;
    }
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string::npos) {
        end = text.size();
    }
    token = text.substr(start, end - start);
    position = end == text.size() ? end : end + 1;
    return true;
}

// As atoi, without its undefined behaviour on numbers that do not fit an int.
int toInt(const std::string& text)
{
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

} // namespace

Iw_Scrape::Iw_Scrape(System_Access system) : system_(std::move(system)) {}

// The shell creates the scan file with the service's umask (0); make it first
// so that it is not writable by others.
void Iw_Scrape::prepareScanFile()
{
    const int fd = ::open(system_.path(kScanFile).c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        ::close(fd);
    }
}

int Iw_Scrape::scrape(Report_Document& out)
{
    prepareScanFile();
    const int status = system_.commands->run("sudo iw wlan0 scan | awk -f /opt/zem/wifi.awk > /tmp/scrapedFile");
    if (status != 0) {
        logMessage(LOG_ERR, "Wifi scrape system call failed <%d>", status);
        return status;
    }

    std::ifstream scan(system_.path(kScanFile), std::ios::in | std::ios::binary);
    if (!scan.is_open()) {
        logMessage(LOG_ERR, "Wifi scrape could't open scrappedFile, got NULL");
        return -1;
    }

    nlohmann::json accessPoints = nlohmann::json::array();
    std::string line;
    while (accessPoints.size() < kMaxAccessPoints && std::getline(scan, line)) {
        std::size_t position = 0;
        std::string bssid;
        std::string frequency;
        std::string signal;
        if (!nextToken(line, position, ",", bssid)) {
            logMessage(LOG_ERR, "Wifi scraping for Bssid, got NULL");
            return -2;
        }
        if (!nextToken(line, position, ",", frequency)) {
            logMessage(LOG_ERR, "Wifi scraping for Frequency, got NULL");
            return -2;
        }
        if (!nextToken(line, position, ",\n", signal)) {
            logMessage(LOG_ERR, "Wifi scraping for SignalStrengthRssi, got NULL");
            return -2;
        }
        accessPoints.insert(accessPoints.begin(), nlohmann::json{{"Bssid", bssid},
                                                                 {"Frequency", toInt(frequency)},
                                                                 {"SignalStrengthRssi", toInt(signal)}});
    }

    if (accessPoints.size() < 2) {
        logMessage(LOG_DEBUG, "Wifi scrape found too few wifi AP results <%lu>",
                   static_cast<unsigned long>(accessPoints.size()));
        return 1;
    }
    // Bytes that are not UTF-8 are replaced rather than thrown on.
    const std::string text = nlohmann::json{{"WifiAccessPoints", accessPoints}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    logMessage(LOG_DEBUG, "Wifi scrape results <%s>", text.c_str());
    out.setData(text);
    return 0;
}
