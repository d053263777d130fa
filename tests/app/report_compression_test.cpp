/*
 * Tests Report_Compression, which runs a report through a Compression_Iface in place: with zlib
 * the payload becomes a stream that decompresses back to the report, and on failure the
 * compressor's code is returned while the payload is kept.
 */
#include <gtest/gtest.h>

#include "app/report_compression.h"
#include "foundation/compression.h"
#include "foundation/zlib_compression.h"

namespace {

// A compressor that spoils its copy and fails, as zlib may on a broken stream.
class Failing_Compression : public Compression_Iface {
public:
    int compress(std::string& data) override
    {
        // Overwrites its argument before failing, so the test can tell whether the step handed
        // over the payload itself or a copy.
        data = "half-written";
        return -2;
    }
    int decompress(std::string&) override { return -3; }
};

} // namespace

TEST(ReportCompression, ReplacesThePayloadByItsZlibStream)
{
    Zlib_Compression zlib;
    Compression compression(&zlib, &zlib);
    Report_Compression step(&compression);
    const std::string report = R"({"RecordedEvents":[],"Serial#":"SN-1"})";
    std::string payload = report;
    ASSERT_EQ(step.compress(payload), 0);
    EXPECT_NE(payload, report);
    ASSERT_EQ(zlib.decompress(payload), 0);
    EXPECT_EQ(payload, report);
}

TEST(ReportCompression, FailureIsReportedAndLeavesThePayloadAsItWas)
{
    Failing_Compression compression;
    Report_Compression step(&compression);
    std::string payload = "{}";
    EXPECT_EQ(step.compress(payload), -2);
    EXPECT_EQ(payload, "{}");
}
