/*
 * Turns the compile definitions into the line's shape, or none without them.
 */
#include "tests/service/sandbox/sandbox_line.h"

std::optional<Delay_Line::Shape> sandboxLineShape()
{
#ifdef SANDBOX_LINE_ONE_WAY_MS
    Delay_Line::Shape shape;
    shape.oneWay = std::chrono::milliseconds(SANDBOX_LINE_ONE_WAY_MS);
    shape.jitter = std::chrono::milliseconds(SANDBOX_LINE_JITTER_MS);
    // A loss of 5 percent becomes the fraction 0.05.
    shape.loss = SANDBOX_LINE_LOSS_PERCENT / 100.0;
    return shape;
#else
    return std::nullopt;
#endif
}
