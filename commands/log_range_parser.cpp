#include "commands/log_range_parser.h"

#include <ctime>
#include <syslog.h>
#include <utility>

#include "foundation/logger.h"
#include "foundation/utc_seconds.h"

namespace {

constexpr const char* kStampFormat = "%Y-%m-%dT%H:%M:%S";

// Reads the date and time at the beginning of text into a cleared record;
// false when text does not begin with one.
bool readStamp(const std::string& text, std::tm& fields)
{
    fields = std::tm{};
    return strptime(text.c_str(), kStampFormat, &fields) != nullptr;
}

// The stamp's calendar fields as seconds; what a failed read left counts, as a bound.
std::int64_t boundSeconds(const std::string& text)
{
    std::tm fields{};
    readStamp(text, fields);
    return utcSecondsFromTm(fields);
}

} // namespace

Log_Range_Parser::Log_Range_Parser(std::vector<std::string> logFiles, std::string outputPath, ReadFS_Iface* reader,
                                   Archive_Iface* writer, std::string start, std::string end)
    : logFiles_(std::move(logFiles)), outputPath_(std::move(outputPath)), start_(boundSeconds(start)),
      end_(boundSeconds(end)), reader_(reader), writer_(writer)
{
}

Log_Range_Parser::~Log_Range_Parser()
{
    reader_->close();
}

int Log_Range_Parser::parse()
{
    int count = 0;
    for (const std::string& name : logFiles_) {
        if (parseFile(name, count) != 0) {
            return -1;
        }
    }
    return count;
}

int Log_Range_Parser::parseFile(const std::string& name, int& count)
{
    std::string line;
    while (reader_->nextLine(name, line) >= 0) {
        std::tm fields{};
        if (!readStamp(line, fields)) {
            logMessage(LOG_ERR, "Unexpected data encountered. <%s>", line.c_str());
            continue;
        }
        const std::int64_t stamp = utcSecondsFromTm(fields);
        if (stamp < start_ || stamp > end_) {
            continue;
        }
        if (writer_->archive(outputPath_, line + "\r\n") != 0) {
            logMessage(LOG_ERR, "Writing parsed-log failed");
            reader_->close();
            return -1;
        }
        count += 1;
    }
    reader_->close();
    return 0;
}
