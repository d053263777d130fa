/*
 * Reads kernel status files by path with std::ifstream. Each call opens the file afresh, so every
 * answer reflects its current contents. Both line matches go through one helper that stops at the
 * first matching line.
 */
#include "device/board_files.h"

#include <fstream>

namespace {

constexpr std::size_t kMaxLineCharacters = 255;

// Calls visit(line) for each line (without its newline) until it returns true.
template <typename Visit>
bool anyLine(const std::string& path, Visit visit)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    std::string line;
    // getline drops the newline but keeps a trailing '\r'; a file that fails to open ends the loop
    // at once, giving false.
    while (std::getline(file, line)) {
        if (visit(line)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool boardFileOpens(const std::string& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    return file.is_open();
}

bool readBoardLine(const std::string& path, std::string& line)
{
    line.clear();
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        return false;
    }
    char c;
    // The 255-character cap counts the newline, so a longer first line is cut without one; an
    // empty file gives an empty line and true.
    while (line.size() < kMaxLineCharacters && file.get(c)) {
        line.push_back(c);
        if (c == '\n') {
            break;
        }
    }
    return true;
}

bool boardFileHasLineContaining(const std::string& path, const std::string& text)
{
    return anyLine(path, [&text](const std::string& line) { return line.find(text) != std::string::npos; });
}

bool boardFileHasLine(const std::string& path, const std::string& wanted)
{
    return anyLine(path, [&wanted](const std::string& line) { return line == wanted; });
}
