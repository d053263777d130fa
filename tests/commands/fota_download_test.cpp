/*
 * Runs the firmware-download step of a FOTA job against fake certificate and package servers, a
 * recording sleeper and a log capture. Each test either publishes the standard package or alters
 * the published document, runs the job, and then checks several things: the sequence of
 * in-progress status pairs, the text reported with a given detail, the requests the package server
 * saw, and whether anything was left in the stage directory. Retries report the attempts remaining
 * and the libcurl code. Only a refused connection pauses before the next attempt.
 */
#include <sys/statvfs.h>
#include <syslog.h>

#include <cstdint>
#include <regex>

#include "commands/fota_download.h"
#include "tests/commands/fota_job_fixture.h"

namespace {

using Json = nlohmann::json;
using Fault = Fake_Download_Server::Fault;

class FotaDownload : public Fota_Job_Fixture {
protected:
    // The builder is initialised before the package string, so package holds the exact bytes the
    // builder produced for the standard package.
    FotaDownload() : builder(standardPackage()), package(builder.package()) {}

    Json publishStandard() { return publish(builder); }

    std::string stagedPackage() const
    {
        // Reads the package file as the download step left it under the fotaStage directory.
        return dir.read(std::string("fotaStage/") + Firmware_Package_Builder::kPackageName);
    }

    Firmware_Package_Builder builder;
    std::string package;
};

// Builds the retry wording for a libcurl code. For example, retryText(149, 18) gives "Retry
// download, 149 attempts remain. Curl code <18>".
std::string retryText(int remaining, int code)
{
    return "Retry download, " + std::to_string(remaining) + " attempts remain. Curl code <" + std::to_string(code) +
           ">";
}

} // namespace

TEST_F(FotaDownload, ACertificateServerThatRefusesEndsTheJobBeforeThePackage)
{
    const Json doc = publishStandard();
    // With the certificate server refusing connections, the job fails at the certificate step. No
    // package request is made and nothing is staged.
    certs.refuseConnections();
    runJob(doc);
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_CERT_CURL_PERFORM), "<Couldn't connect to server>");
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_DOWNLOAD_PKG)), 0u);
    EXPECT_TRUE(packages.requests().empty());
    EXPECT_TRUE(staged().empty());
}

TEST_F(FotaDownload, OnlyHttpAndHttpsAreFollowed)
{
    const std::string secret = dir.write("secret.txt", "not for the stage");
    Json doc = publishStandard();
    doc["certSource"]["presign"] = "file://" + secret;
    runJob(doc);
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_CERT_CURL_PERFORM), "<Unsupported protocol>");
    EXPECT_TRUE(staged().empty());
}

TEST_F(FotaDownload, ACertificateErrorPageFailsOnlyTheSignatureCheck)
{
    const Json doc = publishStandard();
    // A 404 still ends the certificate transfer normally. The package downloads, and only the
    // signature check fails, on the error-page certificate.
    certs.faultAlways(Fault::withStatus(404, "no such blob"));
    runJob(doc);
    expectFailure(FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED);
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_CERT_COMPLETE)), 1u);
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_DOWNLOADED)), 1u);
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_INVALID)), 1u);
    EXPECT_TRUE(staged().empty()) << "package and certificate are removed";
}

TEST_F(FotaDownload, ACertificateBeyondItsCapIsRefused)
{
    // With a 100-byte cap, the certificate write is cut short and libcurl reports a write failure.
    // The package is never requested.
    environment.limits.certificateMaxBytes = 100;
    runJob(publishStandard());
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_CERT_CURL_PERFORM), "<Failed writing received data to disk/application>");
    EXPECT_TRUE(packages.requests().empty());
}

// The pair is the same whether the size is missing or too large for the
// stage; only a size that is there shows in the status, with the free bytes.
TEST_F(FotaDownload, APackageSizeThatIsNoByteCountEndsTheDownload)
{
    struct Case {
        const char* name;
        Json size;
        bool remove;
        std::string tooLarge; // the size as the status shows it; empty when it is no byte count
    };
    // /tmp is RAM on the board: a package larger than the stage's free space is not fetched.
    struct statvfs space {};
    ASSERT_EQ(statvfs(dir.file("").c_str(), &space), 0);
    // Free bytes are available blocks times fragment size. Adding 2^30 gives a size at least a
    // gigabyte beyond what the stage can hold.
    const auto freeBytes = static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
    const std::uint64_t beyondFree = freeBytes + (std::uint64_t(1) << 30);
    // Only sizes that are whole non-negative numbers within 64 bits count as byte counts. Of
    // these, 2^53 = 9007199254740992 and beyondFree appear in the status text; all the others give
    // an empty text.
    const std::vector<Case> cases = {
        {"missing", nullptr, true, ""},
        {"a string", "1000", false, ""},
        {"negative", -1, false, ""},
        {"a fraction", 2.5, false, ""},
        {"huge", 1e300, false, ""},
        {"beyond 64 bits", 2.5e19, false, ""},
        {"2^53, beyond the stage's free space", std::uint64_t(1) << 53, false, "9007199254740992"},
        {"a gigabyte beyond the stage's free space", beyondFree, false, std::to_string(beyondFree)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = publishStandard();
        if (c.remove) {
            doc["fileSource"].erase("size");
        } else {
            doc["fileSource"]["size"] = c.size;
        }
        runJob(doc);
        const auto all = pairs();
        ASSERT_GE(all.size(), 2u);
        // The second-to-last pair is NO_PKG_SIZE and the last is the failure, so every case ends
        // at the same point.
        EXPECT_EQ(all[all.size() - 2], inProgress(FOTA_STATUS_DETAIL_NO_PKG_SIZE));
        expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
        EXPECT_TRUE(staged().empty());
        const std::string text = textOf(FOTA_STATUS_DETAIL_NO_PKG_SIZE);
        if (c.tooLarge.empty()) {
            EXPECT_EQ(text, "");
        } else {
            const std::regex expected(" Package size <" + c.tooLarge +
                                      "> bytes exceeds the <[0-9]+> bytes free in the stage\\.");
            EXPECT_TRUE(std::regex_match(text, expected)) << text;
        }
    }
    EXPECT_TRUE(packages.requests().empty());
    // Only the 2^53 case logs this exact prefix. The beyondFree case logs its own number, so
    // exactly one message matches.
    const auto tooLarge =
        log.messagesStartingWith(LOG_ERR, "fota: download package failed, package size <9007199254740992> bytes");
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_TRUE(std::regex_match(tooLarge[0], std::regex(".* exceeds the <[0-9]+> bytes free in the stage")))
        << tooLarge[0];
}

TEST_F(FotaDownload, WaitsAndRetriesWhileThePackageServerRefuses)
{
    const Json doc = publishStandard();
    packages.refuseConnections();
    // The callback receives the pause count so far. Connections are accepted again after the
    // second pause, so two 5000 ms pauses occur before the third attempt succeeds.
    sleeper.onPause = [this](size_t pauses) {
        if (pauses == 2) {
            packages.acceptConnections();
        }
    };
    runJob(doc);
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    EXPECT_EQ(sleeper.pauses(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000),
                                                                        std::chrono::milliseconds(5000)}));
    const auto all = pairs();
    // The first retry pair is followed by a second retry and then PKG_DOWNLOADED, one retry for
    // each refused attempt.
    const auto retry = std::find(all.begin(), all.end(), inProgress(FOTA_STATUS_DETAIL_PKG_RETRY));
    ASSERT_NE(retry, all.end());
    EXPECT_EQ(std::vector<Fota_Pair>(retry, retry + 3),
              (std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_PKG_RETRY), inProgress(FOTA_STATUS_DETAIL_PKG_RETRY),
                                      inProgress(FOTA_STATUS_DETAIL_PKG_DOWNLOADED)}));
    const Json lines = sent().back()["fotaLog"];
    const auto index = static_cast<size_t>(retry - all.begin());
    // Skipping 21 characters drops the leading part of each log line before its text. Remaining
    // attempts count down, 149 then 148, and libcurl code 7 is CURLE_COULDNT_CONNECT.
    EXPECT_EQ(lines[std::to_string(index)].get<std::string>().substr(21), "Retry download." + retryText(149, 7));
    EXPECT_EQ(lines[std::to_string(index + 1)].get<std::string>().substr(21), "Retry download." + retryText(148, 7));
}

TEST_F(FotaDownload, ResumesACutTransferWhereItStopped)
{
    const size_t half = package.size() / 2;
    // The first response is cut after half the package. The retry asks for "bytes=<half>-", so the
    // staged half is kept and only the rest is fetched. Code 18 is CURLE_PARTIAL_FILE.
    packages.faultAt(0, Fault::cutAfter(half));
    runJob(publishStandard());
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    const auto requests = packages.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].range, "");
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(half) + "-");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_RETRY), retryText(149, 18));
    EXPECT_TRUE(sleeper.pauses().empty()) << "only a refused connection waits";
}

TEST_F(FotaDownload, AbandonsAStalledTransferAndTriesAgain)
{
    // The stalled first transfer is abandoned with libcurl code 28, CURLE_OPERATION_TIMEDOUT, and
    // a second request completes the package.
    packages.faultAt(0, Fault::stallFor(std::chrono::milliseconds(3000)));
    runJob(publishStandard());
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_RETRY)), 1u);
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_RETRY), retryText(149, 28));
    EXPECT_EQ(packages.requests().size(), 2u);
}

TEST_F(FotaDownload, GivesUpAfterTheLastAttempt)
{
    // Of 150 attempts, every failure but the last reports a retry (149 pairs), and the last
    // reports PKG_RETRY_FAILED. The server sees all 150 requests.
    environment.limits.packageAttempts = 150;
    packages.faultAlways(Fault::cutAfter(0));
    runJob(publishStandard());
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_PKG_RETRY)), 149u);
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_RETRY_FAILED), "Package download; curl code <18>: Transferred a partial file");
    EXPECT_TRUE(log.has(LOG_ERR, "fota: Package download; curl error: Transferred a partial file. Curl code 18 "));
    EXPECT_EQ(packages.requests().size(), 150u);
    EXPECT_TRUE(sleeper.pauses().empty());
    EXPECT_TRUE(staged().empty());
}

TEST_F(FotaDownload, APackageLongerThanAnnouncedIsASizeMismatch)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> setUp;
        std::string mismatch;
    };
    // Both cases report one byte beyond the announced size. The endless body is stopped as soon as
    // it exceeds the expected length, so it reads exactly as "one byte more" does.
    const std::string expected = std::to_string(package.size());
    const std::string oneMore = std::to_string(package.size() + 1);
    const std::vector<Case> cases = {
        {"one byte more",
         [&](Json&) { packages.serve("/fw/package.zip", package + "x"); },
         " Downloaded " + oneMore + " bytes, expected " + expected + " bytes"},
        {"an endless body",
         [&](Json&) { packages.faultAlways(Fault::endlessBody()); },
         " Downloaded " + oneMore + " bytes, expected " + expected + " bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = publishStandard();
        const size_t requestsBefore = packages.requests().size();
        c.setUp(doc);
        runJob(doc);
        expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
        EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH), c.mismatch);
        // A size mismatch ends the job at once, with no further request to the package server.
        EXPECT_EQ(packages.requests().size(), requestsBefore + 1) << "no further attempt";
        EXPECT_TRUE(staged().empty()) << "package and certificate are removed";
    }
}

TEST_F(FotaDownload, AnErrorStatusIsReportedAndItsBodyKeptOut)
{
    packages.faultAlways(Fault::withStatus(500, "internal error"));
    runJob(publishStandard());
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    const auto all = pairs();
    ASSERT_GE(all.size(), 3u);
    // The pairs before the final failure are HTTP_CODE and then SIZE_MISMATCH. The 500 body is not
    // counted as package bytes, hence "Downloaded 0 bytes".
    EXPECT_EQ(std::vector<Fota_Pair>(all.end() - 3, all.end() - 1),
              (std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_HTTP_CODE),
                                      inProgress(FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH)}));
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_HTTP_CODE), " Http code <500>");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH),
              " Downloaded 0 bytes, expected " + std::to_string(package.size()) + " bytes");
    EXPECT_TRUE(log.has(LOG_INFO, "fota: Received non 2XX http code 500"));
}

TEST_F(FotaDownload, AnErrorPageBetweenCutsNeverEntersThePackage)
{
    const size_t third = package.size() / 3;
    packages.faultAt(0, Fault::cutAfter(third));
    packages.faultAt(1, Fault::withStatus(503, "busy, come back later"));
    // The 503 is a finished transfer: the size decides, and it is short.
    runJob(publishStandard());
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    // Only the first third counts as downloaded, which shows the 503 page was not appended to the
    // partial package.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_SIZE_MISMATCH), " Downloaded " + std::to_string(third) +
                                                                " bytes, expected " + std::to_string(package.size()) +
                                                                " bytes");
}

TEST_F(FotaDownload, AStalePackageInTheStageIsFetchedAnew)
{
    const Json doc = publishStandard();
    Fota_Stage stageDirectory(stage());
    ASSERT_TRUE(stageDirectory.make());
    // A same-sized file of filler bytes sits in the stage. downloadPackage still fetches afresh: a
    // single request with no Range header, and the staged file ends up equal to the package.
    dir.write(std::string("fotaStage/") + Firmware_Package_Builder::kPackageName, std::string(package.size(), 's'));
    const Fota_Step_Context context(environment, &cloud, stageDirectory);
    EXPECT_EQ(downloadPackage(doc, context), 0);
    EXPECT_TRUE(stagedPackage() == package);
    ASSERT_EQ(packages.requests().size(), 1u);
    EXPECT_EQ(packages.requests()[0].range, "");
}
