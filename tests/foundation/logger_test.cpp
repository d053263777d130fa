/*
 * Checks that logMessage and logTrace fill in printf-style arguments, and that a Log_Capture in
 * scope gets each message with its priority and each trace as its own text.
 */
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

TEST(Logger, TextsOfEveryLengthArriveWhole)
{
    // The lengths sit around 512 and include zero and a very long text, so any size limit when
    // formatting would show up as a cut or missing text.
    for (const std::size_t length : {0u, 1u, 510u, 511u, 512u, 513u, 300000u}) {
        SCOPED_TRACE(length);
        const std::string payload(length, 'x');
        Log_Capture capture;
        logMessage(LOG_ERR, "When validating payload <%s>", payload.c_str());
        logTrace("%s", payload.c_str());
        EXPECT_TRUE(capture.has(LOG_ERR, "When validating payload <" + payload + ">"));
        ASSERT_EQ(capture.traces().size(), 1u);
        EXPECT_EQ(capture.traces()[0], payload);
    }
}
