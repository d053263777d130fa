#pragma once
// The three steps of the report pipeline: generating a report (or one part of
// it), validating it against its schema and compressing it.

#include <string>

class Report_Generator_Iface {
public:
    virtual ~Report_Generator_Iface() = default;
    // The JSON text of one report or part; empty when there is nothing to
    // report. status receives 0 on success or a negative failure code (a
    // generator may leave it untouched).
    virtual std::string generate(int& status) = 0;
};

class Report_Validation_Iface {
public:
    virtual ~Report_Validation_Iface() = default;
    // 0 when the payload is valid.
    virtual int validate(std::string payload) = 0;
};

class Report_Compression_Iface {
public:
    virtual ~Report_Compression_Iface() = default;
    // Replaces the payload by its compressed form; 0 on success.
    virtual int compress(std::string& payload) = 0;
};
