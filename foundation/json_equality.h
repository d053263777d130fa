#pragma once
// Compares two JSON texts by value: object members in any order, numbers by
// value (1 equals 1.0).

#include <string>

class Equal_Iface {
public:
    virtual ~Equal_Iface() = default;
    virtual bool isEqual(std::string a, std::string b) = 0;
};

class Json_Equality : public Equal_Iface {
public:
    // False (after logging) when either text is not JSON.
    bool isEqual(std::string a, std::string b) override;
};
