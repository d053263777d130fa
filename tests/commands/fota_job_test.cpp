/*
 * Drives Fota_Job from start to end through the fixture's real servers, stage directory and
 * recording observer, and checks what each run leaves behind. The checks cover the ordered
 * (StatusCode, StatusDetailCode) reports, the texts in fotaLog, the files left in the stage, the
 * posts to the image service and the release of the handoff lock after the last report.
 * Table-driven tests loop over cases on one fixture: runJob moves firstCall forward, so pairs()
 * and textOf() see only the current case. The servers' request and post lists keep growing across
 * cases, so some checks after a loop cover every case at once.
 */
#include <sys/stat.h>
#include <syslog.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "foundation/command_table.h"
#include "tests/commands/command_test_support.h"
#include "tests/commands/fota_job_fixture.h"

namespace {

using Json = nlohmann::json;

// Counterpart of the fixture's inProgress for the document-check phase.
Fota_Pair checking(int detail)
{
    return {FOTA_STATUS_CHECKING, detail};
}

// The refusal test cuts this list at the failing check to build its expected reports, so the order
// must match the order in which the job validates the document.
const std::vector<int> kDocumentChecks = {
    FOTA_STATUS_DETAIL_PACKAGENAME, FOTA_STATUS_DETAIL_CERTNAME,  FOTA_STATUS_DETAIL_FILES,
    FOTA_STATUS_DETAIL_FILESSOURCE, FOTA_STATUS_DETAIL_PRESIGNED, FOTA_STATUS_DETAIL_SIGNATURE,
    FOTA_STATUS_DETAIL_CERTURL,
};

// Empty subclass, so TEST_F gets a short suite name and the fixture's members.
class FotaJob : public Fota_Job_Fixture {};

} // namespace

// start-up installs runFotaJob as the cloud object's firmware job runner.
static_assert(std::is_convertible<decltype(&runFotaJob), Fota_Job_Runner>::value, "runFotaJob is a Fota_Job_Runner");

TEST_F(FotaJob, InstallsAVerifiedPackageAndReportsEveryStep)
{
    // With a zero mask, the modes checked below are exactly the ones the job creates files with.
    const Scoped_Umask noMask(0); // as the daemon runs
    // Returned by the web service and copied into the last report's images member, keyed by index
    // as checked below.
    web.setData("/images", {{"image", {{{"name", "hmi"}}, {{"name", "plc"}}}}});
    // A stage left over from an earlier job, with a stale package.
    dir.write("fotaStage/old.bin", "old");
    // Neither stale file survives: staged() below lists only the certificate and the two unpacked
    // files.
    dir.write(std::string("fotaStage/") + Firmware_Package_Builder::kPackageName, "stale");
    const Firmware_Package_Builder builder = standardPackage();
    const Json doc = publish(builder);
    // Used only for its byte count in the downloaded-package text.
    const std::string package = builder.package();
    runJob(doc);

    std::vector<Fota_Pair> expected = {checking(FOTA_STATUS_DETAIL_CHECK_DOC)};
    for (const int check : kDocumentChecks) {
        expected.push_back(checking(check));
    }
    // Install phase; UNZIP_FILES_NAME appears twice, once for each archive entry.
    for (const int detail : {
             FOTA_STATUS_DETAIL_START_INSTALL, FOTA_STATUS_DETAIL_RM_STAGE, FOTA_STATUS_DETAIL_MK_STAGE,
             FOTA_STATUS_DETAIL_DOWNLOAD, FOTA_STATUS_DETAIL_DOWNLOAD_CERT, FOTA_STATUS_DETAIL_CERT_COMPLETE,
             FOTA_STATUS_DETAIL_DOWNLOAD_PKG, FOTA_STATUS_DETAIL_PKG_DOWNLOADED, FOTA_STATUS_DETAIL_PKG_SIGNATURE,
             FOTA_STATUS_DETAIL_PKG_SIGNATURE_OPEN, FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PEM,
             FOTA_STATUS_DETAIL_PKG_SIGNATURE_CRT_PUB, FOTA_STATUS_DETAIL_PKG_SIGNATURE_ECDSA,
             FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODED, FOTA_STATUS_DETAIL_UNZIP_FILES_NUM,
             FOTA_STATUS_DETAIL_UNZIP_FILES_NAME, FOTA_STATUS_DETAIL_UNZIP_FILES_NAME, FOTA_STATUS_DETAIL_UNZIP_DONE}) {
        expected.push_back(inProgress(detail));
    }
    // Four hash reports per file, for both files.
    for (int file = 0; file < 2; ++file) {
        for (const int detail : {FOTA_STATUS_DETAIL_VERIFY_FILE_HASH, FOTA_STATUS_DETAIL_VERIFY_HASH_SHA256_BYTES,
                                 FOTA_STATUS_DETAIL_VERIFY_HASH_HEX_BYTES, FOTA_STATUS_DETAIL_VERIFY_HASH_SUCCESS}) {
            expected.push_back(inProgress(detail));
        }
    }
    // Each file gets a start and a send report, then one completed-inform report and the success
    // end.
    for (int file = 0; file < 2; ++file) {
        expected.push_back(inProgress(FOTA_STATUS_DETAIL_START_INFORM));
        expected.push_back(inProgress(FOTA_STATUS_DETAIL_INFORM_SEND));
    }
    expected.push_back(inProgress(FOTA_STATUS_DETAIL_COMPLETED_INFORM));
    expected.push_back({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    // Whole-vector equality, so one extra, missing or reordered report fails the test.
    EXPECT_EQ(pairs(), expected);
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});

    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_RM_STAGE), " 3files.");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_MK_STAGE), "<" + stage() + ">");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PKG_DOWNLOADED), " " + std::to_string(package.size()) + " bytes");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_UNZIP_FILES_NUM), "<2> files.");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_UNZIP_FILES_NAME), " b.json"); // archive order, folders kept in the name
    const Json last = sent().back();
    // Index 24 is the second UNZIP_FILES_NAME: CHECK_DOC plus seven checks take 0 to 7, and
    // install steps 8 to 22 lead to the first name at 23. textOf finds only the first, so this
    // reads the fotaLog line directly and cuts its 21-character time prefix.
    EXPECT_EQ(last["fotaLog"]["24"].get<std::string>().substr(21), "Uncompressing payload. File fw/a.bin");
    // The job text is echoed as one JSON string, not as an object.
    EXPECT_EQ(last["Document"], doc.dump());
    EXPECT_EQ(last["images"], (Json{{"0", {{"name", "hmi"}}}, {"1", {{"name", "plc"}}}}));
    // Files are hashed and handed over in the order of their record names.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_VERIFY_FILE_HASH), "<" + stage() + "/a.bin>");
    // The first digest report belongs to a.bin, the 70000-byte file of record alpha.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_VERIFY_HASH_SHA256_BYTES),
              "<" + sha256Hex(std::string(70000, '\x5a') + "end") + ">");

    const auto posts = web.posts();
    ASSERT_EQ(posts.size(), 2u);
    // Each post goes to /images/<imageModule>/update and carries the file's full path in the
    // stage.
    EXPECT_EQ(posts[0].path, "/images/hmi/update");
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"filename", stage() + "/a.bin"}}));
    EXPECT_EQ(posts[1].path, "/images/plc/update");
    EXPECT_EQ(Json::parse(posts[1].body), (Json{{"filename", stage() + "/b.json"}}));

    // The certificate and the files stay for the image modules; nobody else may change them.
    EXPECT_EQ(staged(), (std::set<std::string>{Firmware_Package_Builder::kCertName, "a.bin", "b.json"}));
    EXPECT_EQ(dir.read("fotaStage/b.json"), R"({"version":"1.2"})");
    // Directory 0755 and files 0644, with no mask from the test to lower them.
    EXPECT_EQ(modeOf(stage()), 0755u);
    EXPECT_EQ(modeOf(stage() + "/a.bin"), 0644u);
    EXPECT_EQ(modeOf(stage() + "/" + Firmware_Package_Builder::kCertName), 0644u);
    // The package was fetched in one request, from its start.
    ASSERT_EQ(packages.requests().size(), 1u);
    EXPECT_EQ(packages.requests()[0].range, "");
    // A clean run asks the sleeper for no pauses.
    EXPECT_TRUE(sleeper.pauses().empty());
    // Message texts and their log levels are matched exactly as the job writes them.
    EXPECT_TRUE(log.has(LOG_ERR, "fota: Cert download completed."));
    EXPECT_TRUE(log.has(LOG_DEBUG, "fota: Signature verrified Ok."));
}

TEST_F(FotaJob, RefusesADocumentThatLacksAMemberBeforeAnyDownload)
{
    struct Case {
        const char* name;
        const char* pointer;
        Json value; // discarded: the member is removed
        bool remove;
        int failure;
    };
    // A fileSource that is present but not an object gets past the fileSource check and fails at
    // presign, hence NO_PRESIGNED.
    const std::vector<Case> cases = {
        {"no packageName", "/packageName", nullptr, true, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName a number", "/packageName", 5, false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName empty", "/packageName", "", false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName climbs out", "/packageName", "../x", false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName with a folder", "/packageName", "a/b", false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName the stage itself", "/packageName", ".", false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName its parent", "/packageName", "..", false, FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"packageName with a NUL", "/packageName", std::string("fw.zip\0x", 8), false,
         FOTA_STATUS_DETAIL_NO_PACKAGENAME},
        {"no certName", "/certName", nullptr, true, FOTA_STATUS_DETAIL_NO_CERTNAME},
        {"certName with a backslash", "/certName", "a\\b", false, FOTA_STATUS_DETAIL_NO_CERTNAME},
        {"certName is the package", "/certName", Firmware_Package_Builder::kPackageName, false,
         FOTA_STATUS_DETAIL_NO_CERTNAME},
        {"no files", "/files", nullptr, true, FOTA_STATUS_DETAIL_NO_FILES},
        {"files an array", "/files", Json::array({Json::object()}), false, FOTA_STATUS_DETAIL_NO_FILES},
        {"files empty", "/files", Json::object(), false, FOTA_STATUS_DETAIL_NO_FILES},
        {"no fileSource", "/fileSource", nullptr, true, FOTA_STATUS_DETAIL_NO_FILESSOURCE},
        {"fileSource a string", "/fileSource", "s", false, FOTA_STATUS_DETAIL_NO_PRESIGNED},
        {"presign a number", "/fileSource/presign", 5, false, FOTA_STATUS_DETAIL_NO_PRESIGNED},
        {"no signature", "/signature", nullptr, true, FOTA_STATUS_DETAIL_NO_SIGNATURE},
        {"no signature presign", "/signature/presign", nullptr, true, FOTA_STATUS_DETAIL_NO_SIGNATURE},
        {"signature a number", "/signature/presign/signature", 7, false, FOTA_STATUS_DETAIL_NO_SIGNATURE},
        {"no certSource", "/certSource", nullptr, true, FOTA_STATUS_DETAIL_NO_CERTURL},
        {"cert presign not a string", "/certSource/presign", Json::object(), false, FOTA_STATUS_DETAIL_NO_CERTURL},
    };
    // One served package, with each case editing its own copy of the document.
    const Json good = publish(standardPackage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = good;
        const Json::json_pointer pointer(c.pointer);
        if (c.remove) {
            // Erases the last token from its parent object, so the parent (for example /signature
            // for /signature/presign) must exist in the good document.
            doc.at(pointer.parent_pointer()).erase(pointer.back());
        } else {
            // Replaces the member, or creates it if the path is missing.
            doc[pointer] = c.value;
        }
        runJob(doc);

        // For NO_CERTNAME the loop stops at CERTNAME, so the expected reports are CHECK_DOC,
        // PACKAGENAME and the failure: a failing check sends no CHECKING report of its own.
        std::vector<Fota_Pair> expected = {checking(FOTA_STATUS_DETAIL_CHECK_DOC)};
        for (const int check : kDocumentChecks) {
            if (check == c.failure - 1) { // each failure detail follows its check's detail
                break;
            }
            expected.push_back(checking(check));
        }
        expected.push_back({FOTA_STATUS_FAILED, c.failure});
        EXPECT_EQ(pairs(), expected);
        expectFailure(c.failure);
    }
    // Request lists build up over all the cases, so these checks show that no case reached either
    // download or created the stage.
    EXPECT_TRUE(packages.requests().empty());
    EXPECT_TRUE(certs.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(stage()));
}

TEST_F(FotaJob, ReportsWhyADocumentDoesNotParse)
{
    // Input cut off after the colon, 16 characters long.
    runJob(std::string("{\"packageName\": "));
    EXPECT_EQ(pairs(), (std::vector<Fota_Pair>{checking(FOTA_STATUS_DETAIL_CHECK_DOC),
                                                {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_PARSE_FAIL}}));
    expectFailure(FOTA_STATUS_DETAIL_PARSE_FAIL);
    // Only the prefix is pinned: the parser's error id and byte 17, one past the end of the input,
    // followed by its message.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_PARSE_FAIL).rfind("Id: 101, At byte: 17, Message: ", 0), 0u)
        << textOf(FOTA_STATUS_DETAIL_PARSE_FAIL);
    // Even an unparsable job text is echoed back whole.
    EXPECT_EQ(sent().back()["Document"], "{\"packageName\": ");
}

TEST_F(FotaJob, RemovesWhatAFailedUnpackOrHashLeaves)
{
    // 5000-byte content for the record's file, also hashed in the uppercase case.
    const std::string a = std::string(5000, 'a');
    struct Case {
        const char* name;
        std::function<void(Firmware_Package_Builder&)> build;
        std::function<void(Json&)> edit;
        std::vector<Fota_Pair> tail; // the last reports
        std::set<std::string> left;  // what stays in the stage
    };
    // The unpack fails after UNZIP_DONE, on the count check.
    const auto unzipFailed = std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_UNZIP_DONE),
                                                    inProgress(FOTA_STATUS_DETAIL_UNZIP_ERR_NUM_FILES),
                                                    {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_UNZIP_PKG_FAILED}};
    // The archive unpacks, and the record check fails with no extra progress report.
    const auto invalidRecord = std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_UNZIP_DONE),
                                                      {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_INVALID_FILES_ARRAY}};
    // The digest is computed and compared, and the mismatch fails the job.
    const auto hashFailed = std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_VERIFY_HASH_HEX_BYTES),
                                                   inProgress(FOTA_STATUS_DETAIL_VERIFY_HASH_FAILED),
                                                   {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_VERIFY_FILE_HASH_FAILED}};
    const auto none = [](Json&) {};
    const std::vector<Case> cases = {
        {"two entries with one base name", [&](auto& b) { b.file("a", "a.bin", a, "m").entry("x/a.bin", "other"); },
         none, unzipFailed, {}},
        {"a corrupt entry", [&](auto& b) { b.file("a", "a.bin", a, "m").corruptFirstEntry(); }, none, unzipFailed, {}},
        {"an empty entry", [&](auto& b) { b.file("a", "a.bin", a, "m").entry("empty.bin", ""); }, none, unzipFailed,
         {}},
        {"an entry named like the package",
         [&](auto& b) { b.file("a", "a.bin", a, "m").entry(Firmware_Package_Builder::kPackageName, "x"); }, none,
         unzipFailed, {}},
        {"not a zip", [&](auto& b) { b.file("a", "a.bin", a, "m").rawPackage("signed, but no archive"); }, none,
         unzipFailed, {}},
        {"a record that is a number", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["0"] = 5; }, invalidRecord, {}},
        {"a checksum that is a string", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["a"]["checksum"] = "abc"; }, invalidRecord, {}},
        {"no inline value", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["a"]["checksum"]["inline"].erase("value"); }, invalidRecord, {}},
        {"a fileName outside the stage", [&](auto& b) { b.file("a", "a.bin", a, "m").entry("x", "inside"); },
         [](Json& doc) { doc["files"]["a"]["fileName"] = "../x"; }, invalidRecord, {"a.bin", "x"}},
        {"a fileName with a NUL", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["a"]["fileName"] = std::string("a.bin\0x", 7); }, invalidRecord, {"a.bin"}},
        {"a fileName that is the package", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["a"]["fileName"] = Firmware_Package_Builder::kPackageName; }, invalidRecord,
         {"a.bin"}},
        {"an uppercase checksum",
         [&](auto& b) { b.file("a", "a.bin", a, "m").file("b", "b.bin", "bee", "m").entry("extra.txt", "e"); },
         [&](Json& doc) {
             // The same digest in uppercase: the bytes match, but the job rejects the text, so the
             // comparison is case-sensitive.
             std::string upper = sha256Hex(a);
             for (char& c : upper) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             doc["files"]["a"]["checksum"]["inline"]["value"] = upper;
         },
         hashFailed, {"extra.txt"}},
        {"a file the package lacks", [&](auto& b) { b.file("a", "a.bin", a, "m"); },
         [](Json& doc) { doc["files"]["a"]["fileName"] = "missing.bin"; },
         {inProgress(FOTA_STATUS_DETAIL_VERIFY_FILE_HASH), inProgress(FOTA_STATUS_DETAIL_VERIFY_HASH_FILE_NOT_FOUND),
          {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_VERIFY_FILE_HASH_FAILED}},
         {"a.bin"}},
    };
    // A file beside the stage, named like the "../x" a record asks for.
    dir.write("x", "beside the stage");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder per case, so no entries carry over from the case before.
        Firmware_Package_Builder builder;
        c.build(builder);
        Json doc = publish(builder);
        c.edit(doc);
        runJob(doc);
        const auto all = pairs();
        ASSERT_GE(all.size(), c.tail.size());
        // Compares only the last tail.size() reports, since the earlier ones match the success
        // path.
        EXPECT_EQ(std::vector<Fota_Pair>(all.end() - static_cast<long>(c.tail.size()), all.end()), c.tail);
        expectFailure(c.tail.back().second);
        // Every file a record names is removed on failure. Archive entries that no record names,
        // such as extra.txt or x, stay.
        EXPECT_EQ(staged(), c.left);
        // No case reaches the inform step.
        EXPECT_TRUE(web.posts().empty());
    }
    // The "../x" record never touched the file beside the stage.
    EXPECT_EQ(dir.read("x"), "beside the stage");
}

TEST_F(FotaJob, UnpackReportsTheCountsOfAnArchiveItCannotWriteWhole)
{
    Firmware_Package_Builder notZip;
    notZip.file("a", "a.bin", "a", "m").rawPackage("signed, but no archive");
    runJob(publish(notZip));
    // An archive that cannot be opened gives a count of -1.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_UNZIP_FILES_NUM), "<-1> files.");
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_UNZIP_ERR_NUM_FILES), "<0> != files in archive <-1>.");

    Firmware_Package_Builder twice;
    twice.file("a", "fw/a.bin", "a", "m").entry("old/a.bin", "b");
    runJob(publish(twice));
    // Entries fw/a.bin and old/a.bin share the base name a.bin: the archive holds 2, the other
    // count is 1, and the stage is left empty.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_UNZIP_ERR_NUM_FILES), "<1> != files in archive <2>.");
    EXPECT_TRUE(staged().empty());
}

TEST_F(FotaJob, StopsAtTheFirstImageThatCannotBeInformed)
{
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        bool cut;
        int failure;
        std::string failedText;
        size_t posts;
    };
    // Records are informed in name order, so alpha's failure gives no post at all, while beta's
    // comes after one post for alpha. Folder-like names fail at the request path the job builds,
    // and the failed text shows that path.
    const std::vector<Case> cases = {
        {"second record without imageModule", [](Json& doc) { doc["files"]["beta"].erase("imageModule"); }, false,
         FOTA_STATUS_DETAIL_IMAGE_NAME_MISSING, "<b.json>", 1},
        {"imageModule a number", [](Json& doc) { doc["files"]["alpha"]["imageModule"] = 3; }, false,
         FOTA_STATUS_DETAIL_IMAGE_NAME_MISSING, "<a.bin>", 0},
        {"imageModule with a folder", [](Json& doc) { doc["files"]["alpha"]["imageModule"] = "a/b"; }, false,
         FOTA_STATUS_DETAIL_INFORM_FAILED, "</images/a/b>", 0},
        {"imageModule the parent", [](Json& doc) { doc["files"]["alpha"]["imageModule"] = ".."; }, false,
         FOTA_STATUS_DETAIL_INFORM_FAILED, "</images/..>", 0},
        {"the inform request cut", [](Json&) {}, true, FOTA_STATUS_DETAIL_INFORM_FAILED, "</images/hmi>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json doc = publish(standardPackage());
        c.edit(doc);
        // The image modules' service; the status report keeps its own.
        Fake_Web_Service images;
        if (c.cut) {
            images.failRequestsTo("/images/hmi/update");
        }
        // Only the image posts go to this per-case service; status reports still reach the
        // fixture's web.
        environment.webService.port = images.port();
        runJob(doc);
        expectFailure(c.failure);
        EXPECT_EQ(textOf({FOTA_STATUS_FAILED, c.failure}), c.failedText);
        // The cut case still records its one post, as the request reached the service before it
        // failed.
        EXPECT_EQ(images.posts().size(), c.posts);
        // No completed-inform report is sent once any file fails.
        EXPECT_EQ(count(inProgress(FOTA_STATUS_DETAIL_COMPLETED_INFORM)), 0u);
        EXPECT_TRUE(staged().empty()) << "package, certificate and both files are removed";
    }
}

TEST_F(FotaJob, AnImageModuleWhoseNameHoldsADotIsInformed)
{
    Firmware_Package_Builder builder;
    // The module name "fw.v2" reaches the post path unchanged.
    builder.file("a", "a.bin", "new image", "fw.v2");
    runJob(publish(builder));
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    const auto posts = web.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/images/fw.v2/update");
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"filename", stage() + "/a.bin"}}));
}

TEST_F(FotaJob, AFileNameTheImageWriterRefusesFailsTheInform)
{
    Firmware_Package_Builder builder;
    builder.file("a", "a b.bin", "with a blank", "hmi");
    runJob(publish(builder));
    expectFailure(FOTA_STATUS_DETAIL_INFORM_FAILED);
    // The progress report names the file and the failure report names the image path. A blank in
    // the file name stops the request before it is sent.
    EXPECT_EQ(textOf(inProgress(FOTA_STATUS_DETAIL_INFORM_FAILED)), "For <" + stage() + "/a b.bin>");
    EXPECT_EQ(textOf({FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_INFORM_FAILED}), "</images/hmi>");
    EXPECT_TRUE(web.posts().empty());
    const auto traces = log.traces();
    EXPECT_NE(std::find(traces.begin(), traces.end(), "Failed to write Image path!\n"), traces.end());
}

TEST_F(FotaJob, AnExceptionEndsTheJobButNeverTheServiceNorTheLock)
{
    int reports = 0;
    // Recording happens before onUpdate runs, so the throwing fifth report still counts as a call.
    cloud.onUpdate = [&](Observable_Iface*, Observer_Argument*) {
        if (++reports == 5) {
            throw std::runtime_error("cloud gone");
        }
    };
    runJob(publish(standardPackage()));
    // Nothing is reported after the throw, not even a failure end.
    EXPECT_EQ(cloud.calls().size(), 5u);
    // The job releases the lock even though it ended by an exception.
    EXPECT_FALSE(lock.isLocked());
    EXPECT_TRUE(log.has(LOG_ERR, "fota: Job ended by an exception: cloud gone"));
}

TEST_F(FotaJob, AStageThatCannotBeMadeEndsInAFailedDownload)
{
    // A regular file where the stage's parent directory should be.
    dir.write("blocker", "a file");
    // Creating the stage fails because its parent is a regular file.
    environment.stageDirectory = dir.file("blocker/fotaStage");
    runJob(publish(standardPackage()));
    expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
    const auto all = pairs();
    // Skips CHECK_DOC and the seven document checks (1 + 7 = 8). The job goes on past
    // MK_STAGE_FAIL and fails when it cannot open the certificate file.
    EXPECT_EQ(std::vector<Fota_Pair>(all.begin() + 8, all.end()),
              (std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_START_INSTALL),
                                      inProgress(FOTA_STATUS_DETAIL_RM_STAGE),
                                      inProgress(FOTA_STATUS_DETAIL_MK_STAGE_FAIL),
                                      inProgress(FOTA_STATUS_DETAIL_DOWNLOAD),
                                      inProgress(FOTA_STATUS_DETAIL_DOWNLOAD_CERT),
                                      inProgress(FOTA_STATUS_DETAIL_CERT_FILE_PTR),
                                      {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_DOWNLOAD_FAILED}}));
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_MK_STAGE_FAIL), "<" + dir.file("blocker/fotaStage") + ">");
    EXPECT_TRUE(log.has(LOG_ERR, "fota: Failed to created fota staging directory <" + dir.file("blocker/fotaStage") +
                                     ">!"));
    // The failure comes before any certificate request.
    EXPECT_TRUE(certs.requests().empty());
    // Removing the old stage did not touch the blocking file.
    EXPECT_EQ(dir.read("blocker"), "a file");
}

TEST_F(FotaJob, RunsOnAThreadOfItsOwnAndHandsTheLockBack)
{
    // As the twin starts it: the lock taken on one thread, released by the job's.
    const Fota_Environment jobEnvironment = environment;
    const Fota_Job_Runner runner = [jobEnvironment](std::string id, std::string doc, Observer_Iface* reporter,
                                                    Handoff_Lock* jobLock) {
        Fota_Job(jobEnvironment).run(id, doc, reporter, jobLock);
    };
    const std::string doc = publish(standardPackage()).dump();
    ASSERT_TRUE(lock.tryLock());
    // The lock is taken on the test thread and released on the job's thread, as the twin hands it
    // over.
    std::thread job(runner, "72", doc, &cloud, &lock);
    job.join();
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    // Succeeds only if the job thread released the lock.
    EXPECT_TRUE(lock.tryLock()) << "a second job may start";
}
