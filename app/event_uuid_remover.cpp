/*
 * Passes a report's text and the stored remover to the scanner, which carries out each removal
 * itself.
 */
#include "app/event_uuid_remover.h"

Event_UUID_Remover::Event_UUID_Remover(Event_Scanner_Iface* scanner, Remove_UUID_Iface* remover)
    : scanner_(scanner), remover_(remover)
{
}

int Event_UUID_Remover::removeEvents(Report_Document document)
{
    return scanner_->scan(document.getData(), remover_);
}
