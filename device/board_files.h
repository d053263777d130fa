#pragma once
// Small readers for the kernel's status files (/sys, /proc) that the network
// classes poll.

#include <string>

// True when the file can be opened for reading.
bool boardFileOpens(const std::string& path);

// The file's first line as fgets would give it: at most 255 characters, the
// newline included when it fits. False when the file cannot be opened.
bool readBoardLine(const std::string& path, std::string& line);

// True when some line of the file contains text; false also when the file
// cannot be opened.
bool boardFileHasLineContaining(const std::string& path, const std::string& text);

// True when some line of the file, without its newline, equals line.
bool boardFileHasLine(const std::string& path, const std::string& line);
