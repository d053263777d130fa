#pragma once
// The three steps of the report pipeline: generating a report (or one part of
// it), validating it against its schema and compressing it.

#include <string>

#include <nlohmann/json_fwd.hpp>

class Report_Generator_Iface {
public:
    virtual ~Report_Generator_Iface() = default;
    // The JSON text of one report or part; empty when there is nothing to
    // report. status receives 0 on success or a negative failure code (a
    // generator may leave it untouched).
    virtual std::string generate(int& status) = 0;
    // As generate(); a generator whose part is parsed on its way may give it
    // parsed in document instead, the text then empty, for an assembly that
    // would parse its text. Others leave document alone.
    virtual std::string generateParsed(int& status, nlohmann::json& document)
    {
        (void)document;
        return generate(status);
    }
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
