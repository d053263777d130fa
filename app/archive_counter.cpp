/*
 * count() returns a fixed 0 and looks at no file on the device.
 */
#include "app/archive_counter.h"

int Archive_Counter::count() const
{
    return 0;
}
