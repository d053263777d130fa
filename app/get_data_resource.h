#pragma once
// Report part holding a whole value read through a settings reader: the
// "data" of a web-service resource, or a schema file with its references.

#include "foundation/report_document.h"
#include "foundation/report_steps.h"
#include "foundation/settings.h"

class Get_Data_Resource : public Report_Generator_Iface {
public:
    // reader is not owned.
    explicit Get_Data_Resource(Settings_Reader_Iface* reader);

    // Reads once; 0 and the text stored, or -1 with the last text kept.
    int refresh();
    // The text read, or an empty text when the read failed.
    std::string generate(int& status) override;
    // As generate(), but an object or array comes parsed in document, when the
    // reader gives it so, and no text is made of it.
    std::string generateParsed(int& status, nlohmann::json& document) override;

private:
    // refresh(), reading into document when one is given.
    int read(nlohmann::json* document);

    Report_Document lastData_;
    Settings_Reader_Iface* reader_;
};
