#pragma once
// Report part with the board's location: the serving cell ("BaseStations") and
// the Wi-Fi access points in range ("WifiAccessPoints"); one of the two scans
// is enough.

#include "device/location_iface.h"
#include "foundation/report_document.h"
#include "foundation/report_steps.h"

class Location_Update_Interactor : public Report_Generator_Iface {
public:
    // Neither scanner is owned.
    Location_Update_Interactor(Location_Iface* cellScanner, Location_Iface* wifiScanner);

    // Runs both scans and stores their merged fragments ("null" when neither
    // succeeded). Returns 0 both succeeded, 1 only the cell scan, 2 only the
    // Wi-Fi scan, -1 neither.
    int refresh();
    // The merged location, or an empty text when neither scan succeeded.
    std::string generate(int& status) override;

private:
    Location_Iface* cellScanner_;
    Location_Iface* wifiScanner_;
    Report_Document location_;
};
