#pragma once
// A source of location facts for the operational report (the serving cell,
// the Wi-Fi access points in range).

class Report_Document;

class Location_Iface {
public:
    virtual ~Location_Iface() = default;
    // Stores the source's JSON fragment in out; returns 0 on success, out
    // unchanged otherwise.
    virtual int scan(Report_Document& out) = 0;
};
