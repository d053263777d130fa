/*
 * Tests Fota_Status_Report, which builds the JSON status document sent to a cloud observer for
 * each step of a firmware job, and Image_Module_Client, which posts a file path to an image's
 * update resource. Each report keeps the job document, appends a numbered, time-stamped line to
 * fotaLog, names the status and detail codes, and adds the image list read from the web service's
 * /images resource, keeping the last good list when a read fails. A reset status clears this state
 * without sending anything, and sendDefault and defaultFotaStatus send a document whose members
 * are all null. A fixed clock makes every timestamp exact, and a port where nothing listens gives
 * a service that is down.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <nlohmann/json.hpp>

#include "commands/fota_status_report.h"
#include "commands/image_module_client.h"
#include "foundation/curl_data_transfer.h"
#include "foundation/status_codes.h"
#include "foundation/ws_images.h"
#include "foundation/ws_parameters.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/recording_observer.h"

namespace {

// The exact compact text of a document whose seven members are all null, in name order.
const std::string kAllNull = R"({"Document":null,"Status":null,"StatusCode":null,"StatusDetail":null,)"
                             R"("StatusDetailCode":null,"fotaLog":null,"images":null})";

// 2023-11-14T22:13:20Z
class Fixed_Clock : public Time_Source_Iface {
public:
    // Returns the same count every time, so every log line starts with kStamp.
    time_t getSeconds() override { return 1700000000; }
};
// The trailing space separates the stamp from the step's text.
const std::string kStamp = "2023-11-14T22:13:20Z ";

// A web-service address where nothing listens.
Web_Service_Address deadService()
{
    int port = 0;
    {
        // The fake service takes a port, then closes at the end of this block, leaving the port
        // with no listener.
        Fake_Web_Service gone;
        port = gone.port();
    }
    return {"127.0.0.1", port};
}

class FotaStatusReport : public ::testing::Test {
protected:
    FotaStatusReport() { cloud.answers = false; }

    // Every document sent so far, parsed.
    std::vector<nlohmann::json> sent() const
    {
        std::vector<nlohmann::json> documents;
        for (const auto& call : cloud.calls()) {
            // Reports reach the observer without a subject; checking each call here extends that
            // check to every test that reads the documents.
            EXPECT_FALSE(call.hadSubject);
            documents.push_back(nlohmann::json::parse(call.text));
        }
        return documents;
    }
    // Needs at least one call, since back() on an empty vector is undefined.
    nlohmann::json last() const { return sent().back(); }

    Fake_Web_Service web;
    Fixed_Clock clock;
    // Declared after web and clock because members are built in declaration order, and the report
    // needs web's address and a pointer to clock.
    Fota_Status_Report report{Web_Service_Address{web.host(), web.port()}, &clock};
    Recording_Observer cloud;
    Log_Capture log;
};

} // namespace

TEST_F(FotaStatusReport, KeepsTheDocumentAndNumbersEveryStepOfTheLog)
{
    const std::string job = R"({"packageName":"p.zip"})";
    // The fourth argument is appended to the step's log line; the fifth is the job document to
    // keep.
    report.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CHECK_DOC, &cloud, "jobId <72>", job);
    const nlohmann::json first = {
        {"Document", job},
        {"Status", "FOTA_STATUS_CHECKING"},
        {"StatusCode", 2},
        {"StatusDetail", "FOTA_STATUS_DETAIL_CHECK_DOC"},
        {"StatusDetailCode", 0},
        {"fotaLog", {{"0", kStamp + "Checking job document.jobId <72>"}}},
    };
    // No /images data is set yet, so the first document has no images member.
    ASSERT_EQ(cloud.calls().size(), 1u);
    // Compact, members in name order.
    EXPECT_EQ(cloud.calls()[0].text, first.dump());

    // An empty document argument keeps the document stored by the first report.
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_RM_STAGE, &cloud, " 3files.", "");
    const nlohmann::json second = last();
    EXPECT_EQ(second["Document"], job);
    EXPECT_EQ(second["StatusDetail"], "FOTA_STATUS_DETAIL_RM_STAGE");
    // Lines are numbered "0", "1", … in the order sent, and each joins the detail's own text with
    // the text passed in.
    EXPECT_EQ(second["fotaLog"], (nlohmann::json{{"0", kStamp + "Checking job document.jobId <72>"},
                                                 {"1", kStamp + "Removed files from stage. 3files."}}));
    EXPECT_FALSE(second.contains("images"));

    // Codes outside the tables are named as unknown, not refused.
    report.report(4, 79, &cloud, "", "");
    EXPECT_EQ(last()["Status"], "Unknown Fota Status Code");
    EXPECT_EQ(last()["StatusDetail"], "Unknown Fota Status Detail Code");
    EXPECT_EQ(last()["StatusCode"], 4);
    // The report with unknown codes still adds a third log line.
    EXPECT_EQ(last()["fotaLog"].size(), 3u);

    // Invalid UTF-8 in a text (a zip entry name, say) is replaced, and the report still goes out.
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_UNZIP_FILES_NAME, &cloud, " fw/\xFF.bin", "");
    // The byte 0xFF is replaced by U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(last()["fotaLog"]["3"], kStamp + "Uncompressing payload. File fw/\xEF\xBF\xBD.bin");
}

TEST_F(FotaStatusReport, ResetSendsNothingAndTheNextJobStartsAfresh)
{
    // An image list exists before the reset, so the next test section can show it was dropped.
    web.setData("/images", {{"image", {"hmi"}}});
    report.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CHECK_DOC, &cloud, "jobId <72>", "{}");
    report.report(FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE, &cloud, "", "");
    ASSERT_EQ(cloud.calls().size(), 2u);

    // Detail -1 and both texts are ignored for a reset; the call count stays at two.
    report.report(Fota_Status_Report::kResetStatus, -1, &cloud, "ignored", "ignored");
    EXPECT_EQ(cloud.calls().size(), 2u);

    report.sendDefault(&cloud);
    ASSERT_EQ(cloud.calls().size(), 3u);
    EXPECT_EQ(cloud.calls()[2].text, kAllNull);

    // The next report has no Document and no images member, and its log restarts at "0", showing
    // the reset cleared all three.
    web.setData("/images", nlohmann::json::object());
    report.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_PACKAGENAME, &cloud, "", "");
    const nlohmann::json next = last();
    EXPECT_EQ(next["fotaLog"], (nlohmann::json{{"0", kStamp + "Found packageName string property."}}));
    EXPECT_FALSE(next.contains("Document"));
    EXPECT_FALSE(next.contains("images"));
}

TEST_F(FotaStatusReport, ProcessWideFunctionsServeOneReport)
{
    // defaultFotaStatus resets and sends without asking the web service anything.
    defaultFotaStatus(&cloud);
    ASSERT_EQ(cloud.calls().size(), 1u);
    EXPECT_EQ(cloud.calls()[0].text, kAllNull);
    // A reset through the free function sends nothing, so the count stays at one.
    reportFotaStatus(Fota_Status_Report::kResetStatus, -1, &cloud, "", "");
    EXPECT_EQ(cloud.calls().size(), 1u);
}

TEST_F(FotaStatusReport, NumbersTheImageListWhateverItsShape)
{
    struct Case {
        const char* name;
        nlohmann::json images;
        nlohmann::json expected;
    };
    const nlohmann::json records = {{{"name", "hmi"}}, {{"name", "plc"}}, {{"name", "io"}}};
    // An array is numbered in its order; an object's values are numbered by key order, so
    // {"b":2,"a":1} gives "0":1, "1":2; a scalar becomes the single entry "0".
    const std::vector<Case> cases = {
        {"array", records, {{"0", records[0]}, {"1", records[1]}, {"2", records[2]}}},
        {"object values in name order", {{"b", 2}, {"a", 1}}, {{"0", 1}, {"1", 2}}},
        {"scalar", 7, {{"0", 7}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web.setData("/images", {{"image", c.images}});
        report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD, &cloud, "", "");
        EXPECT_EQ(last()["images"], c.expected);
    }
}

TEST_F(FotaStatusReport, KeepsTheLastGoodImagesWhenAReadFails)
{
    const nlohmann::json good = {{"0", "hmi"}};
    web.setData("/images", {{"image", {"hmi"}}});
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD, &cloud, "", "");
    ASSERT_EQ(last()["images"], good);

    // null, a text that is no JSON, and a service that answers with an error.
    web.setData("/images", {{"image", nullptr}});
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD, &cloud, "", "");
    EXPECT_EQ(last()["images"], good);

    web.setData("/images", {{"image", "not json ["}});
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD, &cloud, "", "");
    EXPECT_EQ(last()["images"], good);
    bool logged = false;
    // rfind(prefix, 0) == 0 is a starts-with test; only the text up to the byte position is
    // matched.
    for (const auto& entry : log.entries()) {
        logged |= entry.priority == LOG_ERR &&
                  entry.message.rfind("Exception when trying to parse job ws images <not json [>. Id: 101, At byte: ",
                                      0) == 0;
    }
    EXPECT_TRUE(logged);

    web.replyWithError("busy");
    report.report(FOTA_STATUS_IN_PROGRESS, FOTA_STATUS_DETAIL_DOWNLOAD, &cloud, "", "");
    EXPECT_EQ(last()["images"], good);
    // Each of the four reports in this test added a log line, including those whose image read
    // failed.
    EXPECT_EQ(last()["fotaLog"].size(), 4u);
}

TEST_F(FotaStatusReport, AServiceThatIsDownStillGetsEveryReportOut)
{
    Fota_Status_Report offline(deadService(), &clock);
    offline.report(FOTA_STATUS_CHECKING, FOTA_STATUS_DETAIL_CHECK_DOC, &cloud, "jobId <72>", "{}");
    offline.report(FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_PARSE_FAIL, &cloud, "", "");
    ASSERT_EQ(cloud.calls().size(), 2u);
    // The timestamp falls back to UTC; there are no images.
    EXPECT_EQ(last()["fotaLog"]["1"], kStamp + "Exception when trying to parse job document.");
    EXPECT_FALSE(last().contains("images"));
}

TEST(ImageModuleClient, PostsTheFilePathToTheImage)
{
    Fake_Web_Service web;
    Curl_Data_Transfer transfer;
    // The status resource is handed to the client but, as checked below, never requested.
    WS_Parameters status(web.host(), web.port(), &transfer, WS_RESOURCE_IMAGES, "/data/image");
    WS_Images images(web.host(), web.port(), &transfer, "update");
    Image_Module_Client client(&status, &images);
    Log_Capture log;

    // Success returns 0 and posts {"filename": path} to the image path with "/update" appended.
    EXPECT_EQ(client.writeImagePath("/images/m", "/tmp/fotaStage/a.bin"), 0);
    ASSERT_EQ(web.posts().size(), 1u);
    EXPECT_EQ(web.posts()[0].path, "/images/m/update");
    EXPECT_EQ(nlohmann::json::parse(web.posts()[0].body), (nlohmann::json{{"filename", "/tmp/fotaStage/a.bin"}}));
    EXPECT_EQ(log.traces().back(), "Wrote Image path!\n");

    // A value the image writer refuses: no request.
    EXPECT_EQ(client.writeImagePath("/images/m", "/tmp/fotaStage/a b.bin"), -1);
    EXPECT_EQ(web.posts().size(), 1u);
    EXPECT_EQ(log.traces().back(), "Failed to write Image path!\n");
    // Only the writer is used.
    EXPECT_EQ(web.requests().size(), 1u);
}

TEST(ImageModuleClient, FailsWhenTheTransferFails)
{
    Fake_Web_Service web;
    // The post itself fails here, and the unreachable service below fails too; both return -1 with
    // the same trace.
    web.failRequestsTo("/images/m/update");
    Curl_Data_Transfer transfer;
    WS_Parameters status(web.host(), web.port(), &transfer, WS_RESOURCE_IMAGES, "/data/image");
    WS_Images images(web.host(), web.port(), &transfer, "update");
    Image_Module_Client client(&status, &images);
    Log_Capture log;
    EXPECT_EQ(client.writeImagePath("/images/m", "/tmp/fotaStage/a.bin"), -1);
    EXPECT_EQ(log.traces().back(), "Failed to write Image path!\n");

    const Web_Service_Address dead = deadService();
    WS_Images unreachable(dead.host, dead.port, &transfer, "update");
    Image_Module_Client offline(&status, &unreachable);
    EXPECT_EQ(offline.writeImagePath("/images/m", "/tmp/fotaStage/a.bin"), -1);
    EXPECT_EQ(log.traces().back(), "Failed to write Image path!\n");
}
