#pragma once
// Report part holding a whole value read through a settings reader: the
// "data" of a web-service resource, or a schema file with its references.

#include "foundation/report_steps.h"
#include "foundation/settings.h"

class Get_Data_Resource : public Report_Generator_Iface {
public:
    // reader is not owned.
    explicit Get_Data_Resource(Settings_Reader_Iface* reader);

    // The text read (status 0), or an empty text when the read failed
    // (status -1): the part document keeps its earlier text then.
    std::string generate(int& status) override;

private:
    Settings_Reader_Iface* reader_;
};
