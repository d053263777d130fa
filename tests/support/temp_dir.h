#pragma once
// A fresh directory under $TMPDIR (or /tmp), removed with its content when the
// object goes away.

#include <string>

class Temp_Dir {
public:
    Temp_Dir();
    ~Temp_Dir();
    Temp_Dir(const Temp_Dir&) = delete;
    Temp_Dir& operator=(const Temp_Dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string file(const std::string& name) const;
    // Writes content to file(name), creating parent directories; returns its path.
    std::string write(const std::string& name, const std::string& content) const;
    // The content of file(name), or "" when it cannot be read.
    std::string read(const std::string& name) const;

private:
    std::string path_;
};
