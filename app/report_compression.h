#pragma once
// The compression step of the report pipeline over a compressor.

#include "foundation/compression_iface.h"
#include "foundation/report_steps.h"

class Report_Compression : public Report_Compression_Iface {
public:
    // compression is not owned.
    explicit Report_Compression(Compression_Iface* compression);

    // Replaces the payload by its compressed form and returns 0; when the
    // compressor fails, the payload is left as it was and its result returned,
    // so a report is never sent as compressed when it is not.
    int compress(std::string& payload) override;

private:
    Compression_Iface* compression_;
};
