#pragma once
// Fakes of the device facts the report generators read: each answers a
// scripted result and, on 0, stores its scripted fragment.

#include <string>

#include "device/location_iface.h"
#include "device/modem_ident_iface.h"
#include "device/signal_strength_iface.h"
#include "foundation/report_document.h"

struct Fake_Fact {
    int result = 0;
    std::string fragment;
    int calls = 0;

    int fill(Report_Document& out)
    {
        ++calls;
        if (result == 0) {
            out.setData(fragment);
        }
        return result;
    }
};

class Fake_Location : public Location_Iface, public Fake_Fact {
public:
    int scan(Report_Document& out) override { return fill(out); }
};

class Fake_Modem_Ident : public Modem_Ident_Iface, public Fake_Fact {
public:
    int getModemIdent(Report_Document& out) override { return fill(out); }
};

class Fake_Signal_Strength : public Signal_Strength_Iface, public Fake_Fact {
public:
    int getSignalStrength(Report_Document& out) override { return fill(out); }
};
