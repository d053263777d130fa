#pragma once
// Removes the published events of a report from the local web service.

#include "app/event_scan_iface.h"
#include "foundation/report_document.h"

class Event_UUID_Remover {
public:
    // Neither is owned.
    Event_UUID_Remover(Event_Scanner_Iface* scanner, Remove_UUID_Iface* remover);

    // The scanner's result on the document's text: events removed, or -1.
    int removeEvents(Report_Document document);

private:
    Event_Scanner_Iface* scanner_;
    Remove_UUID_Iface* remover_;
};
