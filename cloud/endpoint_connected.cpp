#include "cloud/endpoint_connected.h"

Endpoint_Connected::Decision Endpoint_Connected::linkUp(const std::string& hub)
{
    value_ = hub;
    return Decision::WRITE;
}

Endpoint_Connected::Decision Endpoint_Connected::linkDown()
{
    value_.clear();
    return Decision::WRITE;
}

Endpoint_Connected::Decision Endpoint_Connected::attemptOver()
{
    value_.clear();
    // A write already begun with "" or waiting for its turn carries "" too.
    return written_.empty() ? Decision::NOTHING : Decision::WRITE;
}

std::string Endpoint_Connected::writeBegins()
{
    written_ = value_;
    return value_;
}
