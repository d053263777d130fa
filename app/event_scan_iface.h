#pragma once
// Removal of published events: a scanner finds the events of a report that may
// go, a remover deletes one event at the local web service.

#include <string>

class Remove_UUID_Iface {
public:
    virtual ~Remove_UUID_Iface() = default;
    // Deletes the event with this id; 0, or -1.
    virtual int remove(const std::string& uuid) = 0;
};

class Event_Scanner_Iface {
public:
    virtual ~Event_Scanner_Iface() = default;
    // Hands each removable event of the report to remover; returns the number
    // removed, or -1 when the report cannot be scanned.
    virtual int scan(std::string report, Remove_UUID_Iface* remover) = 0;
};
