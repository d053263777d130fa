#pragma once
// Finds the events of a report's "RecordedEvents" that are no longer active
// ("IsActive" false, with a string "UUID") and hands them to a remover.
// Events whose "IsActive" is true, missing or not a boolean are left alone.

#include "app/event_scan_iface.h"

class Json_UUID_Scanner : public Event_Scanner_Iface {
public:
    int scan(std::string report, Remove_UUID_Iface* remover) override;
};
