/*
 * Tests that the firmware job's stage directory cannot be used to reach files outside it. A stage
 * the job did not make ends the job before anything is fetched, and a link at the stage's own name
 * is removed rather than followed. Links planted between two steps are neither written nor read
 * through, and names with two dots inside are kept in the stage while names that could leave it
 * are refused. The fixture's atReport runs a callback inside a given detail report, which lets a
 * case act between steps; each case then checks the reports, the files outside the stage and the
 * posts to the image service.
 */
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "tests/commands/fota_job_fixture.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The stage lives in a directory every local user may write to: the job must
// work only in a stage it has made itself, and only through that stage.
class FotaStage : public Fota_Job_Fixture {
protected:
    // Every test starts with a file outside the stage holding "keep"; the planted links point at
    // it, so an unchanged content shows nothing was written through them.
    FotaStage() { victim = dir.write("victim", "keep"); }

    // The reports from (IN_PROGRESS, START_INSTALL) on.
    std::vector<Fota_Pair> installReports() const
    {
        const auto all = pairs();
        // If no START_INSTALL report was sent, start equals end and the result is empty, so a
        // comparison with a non-empty list fails instead of reading past the end.
        const auto start = std::find(all.begin(), all.end(), inProgress(FOTA_STATUS_DETAIL_START_INSTALL));
        return std::vector<Fota_Pair>(start, all.end());
    }

    // Path returned by dir.write for the file above.
    std::string victim;
};

} // namespace

TEST_F(FotaStage, AStageTheJobDidNotMakeEndsTheJobBeforeAnyDownload)
{
    struct Case {
        const char* name;
        // A case that hands the stage to another owner with lchown cannot run without root, so it
        // is skipped for other users.
        bool needsRoot;
        std::function<void()> takeStage;  // before the job
        std::function<void()> takeAfterRemoval;  // between the removal and the job's mkdir
    };
    // What another user leaves in the stage: a file, and a link where the certificate goes.
    const auto plant = [this] {
        fs::create_directory(stage());
        dir.write("fotaStage/planted", "theirs");
        // The link carries the certificate's name, so a certificate download written into this
        // stage would land in victim.
        fs::create_symlink(victim, stage() + "/" + Firmware_Package_Builder::kCertName);
    };
    // The first case makes the stage again inside the removal report, after the job removed it;
    // the second makes it before the job and gives it another owner. lchown changes the directory
    // itself, not a link's target.
    const std::vector<Case> cases = {
        {"made again right after the removal", false, [] {}, plant},
        {"a directory of another user", true,
         [&] {
             plant();
             // A failed ASSERT here returns only from this lambda; the failure is recorded and the
             // loop still runs the job.
             ASSERT_EQ(::lchown(stage().c_str(), 4242, 4242), 0);
         },
         [] {}},
    };
    // One published document serves every case.
    const Json doc = publish(standardPackage());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // another user's directory needs root to make here; the sandbox test has a real one
        }
        // Clears what the previous case planted. remove_all removes a link itself, not what it
        // points to.
        fs::remove_all(stage());
        c.takeStage();
        // The callback runs while the job reports RM_STAGE, which is the window between the
        // removal and the job's own mkdir.
        atReport(FOTA_STATUS_DETAIL_RM_STAGE, c.takeAfterRemoval);
        runJob(doc);

        expectFailure(FOTA_STATUS_DETAIL_DOWNLOAD_FAILED);
        // The job reports STAGE_NOT_CLEAR and reaches the download step, where the certificate
        // file step reports CERT_FILE_PTR and the job fails with DOWNLOAD_FAILED; the request
        // lists below show that nothing was fetched.
        EXPECT_EQ(installReports(),
                  (std::vector<Fota_Pair>{inProgress(FOTA_STATUS_DETAIL_START_INSTALL),
                                          inProgress(FOTA_STATUS_DETAIL_RM_STAGE),
                                          inProgress(FOTA_STATUS_DETAIL_STAGE_NOT_CLEAR),
                                          inProgress(FOTA_STATUS_DETAIL_DOWNLOAD),
                                          inProgress(FOTA_STATUS_DETAIL_DOWNLOAD_CERT),
                                          inProgress(FOTA_STATUS_DETAIL_CERT_FILE_PTR),
                                          {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_DOWNLOAD_FAILED}}));
        // The detail text of STAGE_NOT_CLEAR is the stage path in angle brackets.
        EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_STAGE_NOT_CLEAR), "<" + stage() + ">");
        EXPECT_TRUE(log.has(LOG_ERR, "fota: Fota stage <" + stage() + "> exists but should have been removed!"));
        // Nothing fetched, nothing written through the link, the other's files left as they were.
        EXPECT_TRUE(certs.requests().empty());
        EXPECT_TRUE(packages.requests().empty());
        EXPECT_EQ(dir.read("victim"), "keep");
        EXPECT_EQ(dir.read("fotaStage/planted"), "theirs");
        // The other user's link is left in place, neither removed nor replaced.
        EXPECT_TRUE(fs::is_symlink(stage() + "/" + Firmware_Package_Builder::kCertName));
        EXPECT_TRUE(web.posts().empty());
    }
}

TEST_F(FotaStage, ALinkAtTheStagesNameIsRemovedNotFollowed)
{
    dir.write("elsewhere/keep.txt", "keep");
    fs::create_directory_symlink(dir.file("elsewhere"), stage());
    runJob(publish(standardPackage()));
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    // RM_STAGE counts one removed entry, the link, while the directory behind it keeps its single
    // file, as the count below shows.
    EXPECT_EQ(textOf(FOTA_STATUS_DETAIL_RM_STAGE), " 1files.");
    EXPECT_FALSE(fs::is_symlink(stage()));
    EXPECT_EQ(dir.read("elsewhere/keep.txt"), "keep");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("elsewhere")), fs::directory_iterator()), 1);
}

// Whoever could still put a link into the stage (between two steps of a job)
// never makes the job write or read through it.
TEST_F(FotaStage, LinksPlantedInTheStageAreNeitherWrittenNorReadThrough)
{
    // 3000 'q' bytes plus "image", 3005 bytes in all.
    const std::string content = std::string(3000, 'q') + "image";
    // Files outside the stage with the contents the job expects.
    const std::string certCopy = dir.write("outside/cert.pem", firmwareKeys().ecCertPem);
    const std::string fileCopy = dir.write("outside/a.bin", content);
    // Builds a callback that replaces name in the stage with a link to target. The remove comes
    // first because create_symlink fails when the name already exists.
    const auto linkTo = [this](const std::string& target, const std::string& name) {
        return [this, target, name] {
            fs::remove(stage() + "/" + name);
            fs::create_symlink(target, stage() + "/" + name);
        };
    };
    struct Case {
        const char* name;
        int detail;                  // planted inside this report
        std::function<void()> plant;
        Fota_Pair end;
    };
    const Fota_Pair success{FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE};
    // The first three cases point a link at victim where the job is about to create a file; the
    // job still succeeds, so it made its own file. The last two swap a file the job already holds
    // for a link to an outside copy with the same contents; the job fails, so matching contents
    // read through a link are not accepted.
    const std::vector<Case> cases = {
        {"at the certificate's name before its download", FOTA_STATUS_DETAIL_DOWNLOAD_CERT,
         linkTo(victim, Firmware_Package_Builder::kCertName), success},
        {"at the package's name before its download", FOTA_STATUS_DETAIL_DOWNLOAD_PKG,
         linkTo(victim, Firmware_Package_Builder::kPackageName), success},
        {"where an entry is unpacked to before its unpack", FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_BASE64_DECODED,
         linkTo(victim, ".a.bin.part"), success},
        {"in the certificate's place before its check", FOTA_STATUS_DETAIL_PKG_SIGNATURE,
         linkTo(certCopy, Firmware_Package_Builder::kCertName),
         {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED}},
        {"in a checked file's place before its hash", FOTA_STATUS_DETAIL_VERIFY_FILE_HASH, linkTo(fileCopy, "a.bin"),
         {FOTA_STATUS_FAILED, FOTA_STATUS_DETAIL_VERIFY_FILE_HASH_FAILED}},
    };
    Firmware_Package_Builder builder;
    builder.file("a", "a.bin", content, "hmi");
    const Json doc = publish(builder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restored before each case so one case's outcome cannot hide another's.
        dir.write("victim", "keep");
        // Posts are counted from here, so each case sees only its own.
        const size_t posts = web.posts().size();
        atReport(c.detail, c.plant);
        runJob(doc);
        expectEnd(c.end);
        EXPECT_EQ(dir.read("victim"), "keep");
        EXPECT_EQ(dir.read("outside/cert.pem"), firmwareKeys().ecCertPem);
        EXPECT_EQ(dir.read("outside/a.bin"), content);
        // Success adds one post, for the single file a.bin; a failed case adds none.
        EXPECT_EQ(web.posts().size(), posts + (c.end == success ? 1 : 0)) << "only a verified file is handed over";
    }
}

TEST_F(FotaStage, NamesWithTwoDotsInsideStayInTheStage)
{
    Firmware_Package_Builder builder;
    builder.file("a", "fw/fw..v2.bin", "version 2", "hmi");
    Json doc = publish(builder);
    doc["packageName"] = "fw..v2.zip";
    doc["certName"] = "signing..crt";
    runJob(doc);
    expectEnd({FOTA_STATUS_SUCCESS, FOTA_STATUS_DETAIL_FOTA_COMPLETE});
    // The entry "fw/fw..v2.bin" is staged as "fw..v2.bin" without its directory, and the package
    // itself is not among the files left.
    EXPECT_EQ(staged(), (std::set<std::string>{"signing..crt", "fw..v2.bin"}));
    const auto posts = web.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].path, "/images/hmi/update");
    // The image service receives the file's full path inside the stage.
    EXPECT_EQ(Json::parse(posts[0].body), (Json{{"filename", stage() + "/fw..v2.bin"}}));
}

TEST(FotaStageNames, RefuseOnlyWhatCanLeaveTheStage)
{
    // Leading, trailing and repeated dots, hidden names and blanks are accepted; among dotted
    // names only "." and ".." are refused below.
    for (const std::string name : {"a.bin", "fw..v2.bin", "..a", "a..", "...", ".hidden", "a b"}) {
        EXPECT_TRUE(isStageFileName(name)) << name;
    }
    // Also refused are the empty name, either slash, an absolute path and an embedded NUL. The
    // three-character string keeps its NUL, which a plain literal would end at.
    const std::vector<std::string> refused = {"", ".", "..", "../x", "a/b", "a\\b", "/abs", std::string("a\0b", 3)};
    for (const std::string& name : refused) {
        EXPECT_FALSE(isStageFileName(name)) << name;
    }
}
