#pragma once
// Assembles a report: regenerates every part, merges their JSON objects (JSON
// merge patch, in part order) and keeps the top-level members that the
// schema's "properties" name.

#include <string>
#include <vector>

#include "foundation/report_document.h"

class Schema_Scan_Iface {
public:
    virtual ~Schema_Scan_Iface() = default;
    virtual std::string scan(std::string schema, std::vector<Report_Document> parts) = 0;
};

class Json_Scanner : public Schema_Scan_Iface {
public:
    // The report as compact JSON; "null" when no member is named by the
    // schema; "" (after logging) when the schema is not a JSON object. A part
    // whose text is not JSON is left out.
    std::string scan(std::string schema, std::vector<Report_Document> parts) override;
};
