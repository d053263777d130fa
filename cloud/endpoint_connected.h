#pragma once
// What the machine's "EndpointConnected" parameter is to name, and when the
// cloud object writes it. Writes go one at a time, and each one writes the
// value as it stands when it begins, so the write that ends last carries the
// link's latest state, whatever order the hub's statuses, a failing connect
// and a disconnect come in.
//
// | event         | condition                                 | decision                        |
// |---------------|-------------------------------------------|---------------------------------|
// | linkUp(hub)   | the hub accepted the open attempt         | value := hub; WRITE             |
// | linkDown()    | the open attempt's link dropped, or       | value := ""; WRITE              |
// |               |   disconnect closed its client            |                                 |
// | attemptOver() | a connect gave up on its client, or its   | value := ""; WRITE when the     |
// |               |   client's set-up failed                  |   last write begun named a hub  |
// |               |                                           |   (one that replaced an earlier |
// |               |                                           |   client), else NOTHING         |
// | writeBegins() | the caller's turn to write                | the value now, taken as written |
//
// Until a write begins, the parameter counts as "" (nothing named yet).
// No lock, I/O or clock: the caller serialises the events, and runs one
// write at a time.

#include <string>

class Endpoint_Connected {
public:
    enum class Decision { WRITE, NOTHING };

    Decision linkUp(const std::string& hub);
    Decision linkDown();
    Decision attemptOver();
    std::string writeBegins();

private:
    std::string value_;
    std::string written_;
};
