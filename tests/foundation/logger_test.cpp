#include <gtest/gtest.h>

#include <syslog.h>

#include "foundation/logger.h"
#include "tests/support/log_capture.h"

TEST(Logger, FormatsMessagesAndTracesIntoTheInstalledSink)
{
    Log_Capture capture;
    logMessage(LOG_ERR, "could not fork, %s", "No memory");
    logTrace("read %d bytes\n", 12);
    EXPECT_TRUE(capture.has(LOG_ERR, "could not fork, No memory"));
    ASSERT_EQ(capture.traces().size(), 1u);
    EXPECT_EQ(capture.traces()[0], "read 12 bytes\n");
}
