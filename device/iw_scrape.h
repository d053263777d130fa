#pragma once
// Scans the Wi-Fi access points in range with "iw wlan0 scan", reduced by the
// script /opt/zem/wifi.awk to one "BSSID,frequency,signal" line per access point
// in /tmp/scrapedFile.

#include "device/iw_scrape_iface.h"
#include "device/system_access.h"

class Iw_Scrape : public Iw_Scrape_Iface {
public:
    explicit Iw_Scrape(System_Access system = System_Access());

    // 0 with {"WifiAccessPoints": [...]} (at most 8, in reverse file order) in
    // out; 1 when fewer than 2 were found; -1 when the scan file cannot be
    // opened; -2 for a line that lacks a field; else the scan command's status.
    int scrape(Report_Document& out) override;

private:
    void prepareScanFile();

    System_Access system_;
};
