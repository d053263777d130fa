#include "app/factories.h"

Payload_Cache buildPayloadCache()
{
    static Payload_Diff diff(100000);
    return Payload_Cache("{}", &diff);
}
