/*
 * Forwards each scan to the scraper and returns its status unchanged.
 */
#include "device/scan_wifi.h"

Scan_Wifi::Scan_Wifi(Iw_Scrape_Iface* scraper) : scraper_(scraper) {}

int Scan_Wifi::scan(Report_Document& out)
{
    return scraper_->scrape(out);
}
