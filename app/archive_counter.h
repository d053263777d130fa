#pragma once
// Counter of the files archived on the device; no counting is done yet, so
// the report always says 0.

class Archive_Counter {
public:
    int count() const;
};
