#pragma once
// Report part with the modem's identity: {"Connection": {"ICCID", "IMEI"}}.

#include "device/modem_ident_iface.h"
#include "foundation/report_document.h"
#include "foundation/report_steps.h"

class Get_Modem_Ident : public Report_Generator_Iface {
public:
    // source is not owned.
    explicit Get_Modem_Ident(Modem_Ident_Iface* source);

    // Reads the identity once and stores it ("null" after a failure); returns
    // the source's result (-1 as well when its fragment is not a JSON object).
    int refresh();
    // The identity, or an empty text after a failure.
    std::string generate(int& status) override;

private:
    Modem_Ident_Iface* source_;
    Report_Document lastReport_;
};
