#pragma once
// The Wi-Fi location source of the operational report: hands the scan to its
// scraper.

#include "device/iw_scrape_iface.h"
#include "device/location_iface.h"

class Scan_Wifi : public Location_Iface {
public:
    explicit Scan_Wifi(Iw_Scrape_Iface* scraper);
    int scan(Report_Document& out) override;

private:
    Iw_Scrape_Iface* scraper_;
};
