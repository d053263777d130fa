#pragma once
// Reading one setting at a JSON pointer and writing one value to a path: the
// local web-service clients and the JSON file reader implement these.

#include <string>

#include <nlohmann/json_fwd.hpp>

class Settings_Writer_Iface {
public:
    virtual ~Settings_Writer_Iface() = default;
    // Writes value to path; returns 0 on success. result may receive an error text.
    virtual int write(std::string& result, const std::string& path, const std::string& value) = 0;
};

class Settings_Reader_Iface {
public:
    virtual ~Settings_Reader_Iface() = default;
    // Puts the value at the current pointer, as text, into value; returns 0 on success.
    virtual int read(std::string& value) = 0;
    // Replaces the JSON pointer that read() looks at.
    virtual void setPointer(const std::string& pointer) = 0;
    // As read(); a reader that parses what it reads may give an object or
    // array value parsed in document instead, value then left empty, for a
    // consumer that would parse its text. Others leave document alone.
    virtual int readParsed(std::string& value, nlohmann::json& document)
    {
        (void)document;
        return read(value);
    }
};
