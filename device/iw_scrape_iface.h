#pragma once
// Scans the Wi-Fi access points in range.

class Report_Document;

class Iw_Scrape_Iface {
public:
    virtual ~Iw_Scrape_Iface() = default;
    // Stores {"WifiAccessPoints": [...]} in out and returns 0; any other
    // result leaves out unchanged.
    virtual int scrape(Report_Document& out) = 0;
};
