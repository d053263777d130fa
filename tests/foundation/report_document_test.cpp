/*
 * Tests Report_Document, which holds a text payload and a "no data" flag and passes the text to an
 * attached generator, validator and named compressors. gmock mocks stand in for the generator and
 * the validator. A small compressor appends a tag, so a test can see which compressor ran. The
 * tests pin how generate sets the flag from the returned text and when generate, validate and
 * compress return -1 instead of reaching a step. They also show that a copy uses the steps
 * attached to the original but keeps its own text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/report_document.h"

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgReferee;

namespace {

class Mock_Generator : public Report_Generator_Iface {
public:
    // The status is an out-parameter, so tests set it with SetArgReferee while Return supplies the
    // text.
    MOCK_METHOD(std::string, generate, (int& status), (override));
};

class Mock_Validation : public Report_Validation_Iface {
public:
    MOCK_METHOD(int, validate, (const std::string& payload), (override));
};

// Appends its tag so that a test can see which compressor ran.
class Tagging_Compression : public Report_Compression_Iface {
public:
    explicit Tagging_Compression(std::string tag) : tag_(std::move(tag)) {}
    int compress(std::string& payload) override
    {
        payload += tag_;
        // The document's compress passes this value through unchanged, as the 7 below shows.
        return result;
    }
    int result = 0;

private:
    std::string tag_;
};

} // namespace

TEST(ReportDocument, StartsWithoutDataAndSetDataClearsTheFlag)
{
    Report_Document document;
    EXPECT_TRUE(document.noData());
    EXPECT_EQ(document.getData(), "");

    document.setData("{\"a\":1}");
    EXPECT_FALSE(document.noData());
    EXPECT_EQ(document.getData(), "{\"a\":1}");

    document.clearData();
    EXPECT_EQ(document.getData(), "");
    // clearData empties the text but leaves the flag as setData left it, so noData stays false.
    EXPECT_FALSE(document.noData());
}

TEST(ReportDocument, GenerateWithoutGeneratorFailsAndFlagsNoData)
{
    Report_Document document;
    document.setData("old");
    // With no generator attached, generate returns -1 and sets the flag, and the earlier text
    // survives.
    EXPECT_EQ(document.generate(), -1);
    EXPECT_TRUE(document.noData());
    EXPECT_EQ(document.getData(), "old");
}

TEST(ReportDocument, GenerateStoresTextAndReturnsGeneratorStatus)
{
    Mock_Generator generator;
    EXPECT_CALL(generator, generate(_)).WillOnce(DoAll(SetArgReferee<0>(-3), Return("{\"x\":2}")));
    Report_Document document;
    document.setGenerator(&generator);
    EXPECT_EQ(document.generate(), -3);
    EXPECT_EQ(document.getData(), "{\"x\":2}");
    EXPECT_FALSE(document.noData());
}

TEST(ReportDocument, EmptyGenerationKeepsEarlierTextButFlagsNoData)
{
    Mock_Generator generator;
    EXPECT_CALL(generator, generate(_))
        .WillOnce(Return("{\"x\":1}"))
        .WillOnce(DoAll(SetArgReferee<0>(-1), Return("")));
    Report_Document document;
    document.setGenerator(&generator);
    // The first action never touches the status, so the 0 returned is the value the document gives
    // the status before calling.
    EXPECT_EQ(document.generate(), 0);
    EXPECT_EQ(document.generate(), -1);
    EXPECT_TRUE(document.noData());
    // An empty result sets the flag but does not overwrite the text stored by the first call.
    EXPECT_EQ(document.getData(), "{\"x\":1}");
}

TEST(ReportDocument, ValidateHandsTheTextToTheValidator)
{
    Report_Document document;
    document.setData("{}");
    // Without a validator, validate returns -1 before looking at the text.
    EXPECT_EQ(document.validate(), -1);

    Mock_Validation validation;
    EXPECT_CALL(validation, validate("{}")).WillOnce(Return(0));
    document.setValidator(&validation);
    EXPECT_EQ(document.validate(), 0);
}

TEST(ReportDocument, CompressorsAreFoundByExactNameAndTheFirstOfANameStays)
{
    Tagging_Compression first("+first");
    Tagging_Compression second("+second");
    Report_Document document;
    document.setData("data");

    EXPECT_EQ(document.addCompression(&first, "ZLIB"), 0);
    // A second compressor under a name already taken is refused and the first stays registered; a
    // null compressor is refused as well.
    EXPECT_EQ(document.addCompression(&second, "ZLIB"), -1);
    EXPECT_EQ(document.addCompression(nullptr, "NONE"), -1);

    // Names match case-sensitively and "NONE" was never registered, so both calls return -1 and
    // the text is left as it was.
    EXPECT_EQ(document.compress("zlib"), -1);
    EXPECT_EQ(document.compress("NONE"), -1);
    EXPECT_EQ(document.getData(), "data");

    first.result = 7;
    EXPECT_EQ(document.compress("ZLIB"), 7);
    EXPECT_EQ(document.getData(), "data+first");
}

TEST(ReportDocument, CopiesShareTheirStepsButNotTheirText)
{
    Tagging_Compression compression("+z");
    Report_Document original;
    original.addCompression(&compression, "ZLIB");
    original.setData("a");

    Report_Document copy = original;
    copy.compress("ZLIB");
    EXPECT_EQ(copy.getData(), "a+z");
    EXPECT_EQ(original.getData(), "a");
}
