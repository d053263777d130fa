/*
 * Turns a UUID into a write on "/events/<uuid>" with a fixed body; any nonzero writer result is
 * logged with the reply and returned as -1.
 */
#include "app/remove_resource_uuid.h"

#include <syslog.h>

#include "foundation/logger.h"

Remove_Resource_UUID::Remove_Resource_UUID(Settings_Writer_Iface* writer) : writer_(writer) {}

int Remove_Resource_UUID::remove(const std::string& uuid)
{
    std::string reply;
    if (writer_->write(reply, "/events/" + uuid, "foo") != 0) {
        logMessage(LOG_ERR, "Write event failed: <%s>", reply.c_str());
        return -1;
    }
    return 0;
}
