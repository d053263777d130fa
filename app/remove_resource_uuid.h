#pragma once
// Deletes one event at the local web service: an update request on the
// event's path "/events/<uuid>", which the service takes as its deletion.

#include "app/event_scan_iface.h"
#include "foundation/settings.h"

class Remove_Resource_UUID : public Remove_UUID_Iface {
public:
    explicit Remove_Resource_UUID(Settings_Writer_Iface* writer);

    int remove(const std::string& uuid) override;

private:
    Settings_Writer_Iface* writer_; // not owned
};
