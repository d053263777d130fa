/*
 * begin() numbers each attempt; status() and accepted() count only for that number while it is
 * open, and close() ends it without issuing a new number.
 */
#include "cloud/hub_acceptance.h"

std::uint64_t Hub_Acceptance::begin()
{
    ++current_;
    open_ = true;
    accepted_ = false;
    return current_;
}

Hub_Acceptance::Decision Hub_Acceptance::status(std::uint64_t attempt, bool authenticated)
{
    if (!isOpen(attempt)) {
        return Decision::IGNORE;
    }
    if (authenticated) {
        accepted_ = true;
        return Decision::CONNECTED;
    }
    return Decision::DISCONNECTED;
}

void Hub_Acceptance::close()
{
    open_ = false;
    accepted_ = false;
}

bool Hub_Acceptance::accepted(std::uint64_t attempt) const
{
    return isOpen(attempt) && accepted_;
}
