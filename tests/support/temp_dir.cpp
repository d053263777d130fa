/*
 * Makes a uniquely named directory with mkdtemp under TMPDIR, or /tmp when TMPDIR is unset or
 * empty, and keeps its path. file, write and read all resolve names below that path. The
 * destructor removes the whole tree.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

Temp_Dir::Temp_Dir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/telemetry-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable NUL-terminated buffer rather
    // than the string's own storage.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    path_ = buffer.data();
}

Temp_Dir::~Temp_Dir()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when the tree is already gone or
    // cannot be removed.
    std::filesystem::remove_all(path_, ignored);
}

std::string Temp_Dir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::string Temp_Dir::write(const std::string& name, const std::string& content) const
{
    const std::filesystem::path target = file(name);
    // Lets names such as "a/b/c.txt" work without the caller creating a and b first. The trunc
    // mode below replaces any existing file.
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    return target.string();
}

std::string Temp_Dir::read(const std::string& name) const
{
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
