#pragma once
// Copies the lines of log files whose leading date and time lie in a window,
// both ends included, to an output file, each with "\r\n" appended. Lines that
// do not begin with a date and time are logged and left out.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/archive_iface.h"
#include "foundation/fs_iface.h"

class Log_Range_Parser {
public:
    // Files are read in list order through reader and the kept lines appended to
    // outputPath through writer; neither is owned. start and end are read as
    // "%Y-%m-%dT%H:%M:%S" (a fraction or "Z" after them is ignored).
    Log_Range_Parser(std::vector<std::string> logFiles, std::string outputPath, ReadFS_Iface* reader,
                     Archive_Iface* writer, std::string start, std::string end);
    // Ends any iteration of the reader.
    ~Log_Range_Parser();
    Log_Range_Parser(const Log_Range_Parser&) = delete;
    Log_Range_Parser& operator=(const Log_Range_Parser&) = delete;

    // The number of lines written, or -1 when a write failed.
    int parse();

private:
    int parseFile(const std::string& name, int& count);

    std::vector<std::string> logFiles_;
    std::string outputPath_;
    // Bounds and line stamps are compared as calendar fields counted in 64-bit
    // seconds: all are the same local time, and a year such as 9999 cannot
    // overflow a 32-bit time_t.
    std::int64_t start_;
    std::int64_t end_;
    ReadFS_Iface* reader_;
    Archive_Iface* writer_;
};
