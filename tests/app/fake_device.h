#pragma once
// Fakes of the device facts the report generators read: each answers a
// scripted result and, on 0, stores its scripted fragment.

#include <string>

#include "app/operational_report_composition.h"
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

// The devices of an operational report: no cell scan and no Wi-Fi scan, a
// signal strength and a modem identity.
struct Fake_Report_Devices {
    Fake_Report_Devices()
    {
        cell.result = -1;
        wifi.result = 1;
        strength.fragment = R"({"Connection":{"SignalStrengthDbm":{"Current":-80}}})";
        ident.fragment = R"({"Connection":{"ICCID":"8901","IMEI":"3520"}})";
        devices.cellScanner = &cell;
        devices.wifiScanner = &wifi;
        devices.signalStrength = &strength;
        devices.modemIdent = &ident;
        devices.counter = &counter;
        devices.network = &network;
    }
    Fake_Report_Devices(const Fake_Report_Devices&) = delete;
    Fake_Report_Devices& operator=(const Fake_Report_Devices&) = delete;

    Fake_Location cell;
    Fake_Location wifi;
    Fake_Signal_Strength strength;
    Fake_Modem_Ident ident;
    Archive_Counter counter;
    Get_Network_Interactor network{nullptr, nullptr, nullptr, nullptr, nullptr};
    Operational_Report_Devices devices;
};
