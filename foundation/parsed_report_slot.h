#pragma once
// Hands the parsed form of the report the assembly has just written to the
// validation that reads the same text next, so a report is parsed once on its
// way through the pipeline. Holds at most one document; taking it, or keeping
// the next one, lets it go.

#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

class Parsed_Report_Slot {
public:
    // The slot of the process's report pipeline.
    static Parsed_Report_Slot& shared();

    // document is the parsed form of text.
    void keep(const std::string& text, nlohmann::json document);
    // True, with the document moved into out and the slot emptied, when the
    // slot holds the document of exactly this text; false otherwise.
    bool take(const std::string& text, nlohmann::json& out);

private:
    std::mutex mutex_; // guards the members below
    bool full_ = false;
    std::string text_;
    nlohmann::json document_;
};
