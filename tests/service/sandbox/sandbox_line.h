#pragma once
// The network between the device and its peers in one sandbox test program:
// a delay line of this shape, or none (loopback). Each program chooses its own
// in CMakeLists.txt (sandbox_test's LINE argument).

#include <optional>

#include "tests/support/delay_line.h"

std::optional<Delay_Line::Shape> sandboxLineShape();
