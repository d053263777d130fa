#pragma once
// Assembles a report: regenerates every part, merges their JSON objects (JSON
// merge patch, in part order) and keeps the top-level members that the
// schema's "properties" name.

#include <mutex>
#include <string>
#include <vector>

#include "foundation/report_document.h"

class Schema_Scan_Iface {
public:
    virtual ~Schema_Scan_Iface() = default;
    // The parts are regenerated on the way but left as they are: a part whose
    // generator gives nothing contributes the text it holds.
    virtual std::string scan(const std::string& schema, const std::vector<Report_Document>& parts) = 0;
};

class Json_Scanner : public Schema_Scan_Iface {
public:
    // The report as compact JSON; "null" when no member is named by the
    // schema; "" (after logging) when the schema is not a JSON object. A part
    // whose text is not JSON is left out. The schema's member names are kept
    // from one scan to the next while its text stays the same.
    std::string scan(const std::string& schema, const std::vector<Report_Document>& parts) override;

private:
    // The names under the schema's "properties" (ascending); false when the
    // schema is unusable (logged).
    bool propertyNames(const std::string& schema, std::vector<std::string>& names);

    std::mutex mutex_; // guards the two members below
    std::string schemaText_;
    std::vector<std::string> names_;
};
