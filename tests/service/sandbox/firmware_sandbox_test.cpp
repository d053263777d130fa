// Firmware jobs that must fail, run by the shipped program in its sandbox:
// a stage that another local user made beforehand, and a package whose
// signature does not match. The phases share one running service, in the
// order they are declared.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/status_codes.h"
#include "tests/service/sandbox/sandbox_fixture.h"
#include "tests/support/fake_download_server.h"
#include "tests/support/firmware_package_builder.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

const std::string kStage = "/tmp/fotaStage";
// A local user other than the service's.
constexpr uid_t kOtherUid = 4300;

// What another user leaves at the stage's name before the job: a directory
// anyone may write to, holding a file of theirs and links where the job's
// certificate and package go, to a file the service owns.
struct Planted_Stage {
    std::string directory = kStage;
    std::string file = kStage + "/planted";
    std::string certLink = kStage + "/" + Firmware_Package_Builder::kCertName;
    std::string packageLink = kStage + "/" + Firmware_Package_Builder::kPackageName;
    std::string target = "/tmp/service-owned";
};

// Makes the planted stage in a child process running as kOtherUid; true when
// it exits with 0. Only system calls run in the child (the test has threads).
bool plantAsOtherUser(const Planted_Stage& plant)
{
    const pid_t child = fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        const char theirs[] = "theirs";
        const bool made = setgroups(0, nullptr) == 0 && setgid(kOtherUid) == 0 && setuid(kOtherUid) == 0 &&
                          mkdir(plant.directory.c_str(), 0777) == 0 && chmod(plant.directory.c_str(), 0777) == 0 &&
                          symlink(plant.target.c_str(), plant.certLink.c_str()) == 0 &&
                          symlink(plant.target.c_str(), plant.packageLink.c_str()) == 0;
        const int fd = made ? open(plant.file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644) : -1;
        const bool written = fd >= 0 && write(fd, theirs, sizeof(theirs) - 1) == sizeof(theirs) - 1;
        _exit(written ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The firmware status documents reported from the index from on.
std::vector<json> fotaStatusesSince(size_t from)
{
    std::vector<json> statuses;
    const std::vector<json> documents = reportedDocuments();
    for (size_t i = from; i < documents.size(); ++i) {
        if (documents[i].is_object() && documents[i].contains("fotaStatus") && documents[i]["fotaStatus"].is_object()) {
            statuses.push_back(documents[i]["fotaStatus"]);
        }
    }
    return statuses;
}

// The first FAILED firmware status reported from the index from on, waiting for it; null when none came.
json failedJobSince(size_t from)
{
    json failed;
    watchFor(
        [from, &failed] {
            for (const json& status : fotaStatusesSince(from)) {
                if (intAt(status, "/StatusCode", -99) == FOTA_STATUS_FAILED) {
                    failed = status;
                    return true;
                }
            }
            return false;
        },
        60s);
    return failed;
}

// True when a line of the status's log ends with the detail's message and text.
bool logged(const json& status, int detail, const std::string& text)
{
    const std::string tail = std::string(fotaStatusDetailMessage(detail)) + text;
    if (!status.contains("fotaLog") || !status["fotaLog"].is_object()) {
        return false;
    }
    for (const auto& line : status["fotaLog"].items()) {
        const std::string value = line.value().is_string() ? line.value().get<std::string>() : "";
        if (value.size() >= tail.size() && value.compare(value.size() - tail.size(), tail.size(), tail) == 0) {
            return true;
        }
    }
    return false;
}

// Every firmware image handed to the image modules so far.
size_t imageUpdates()
{
    size_t count = 0;
    for (const char* module : {"/images/hmi/update", "/images/plc/update"}) {
        count += peers->postsTo(module).size();
    }
    return count;
}

// Sends the job in the desired twin until the service starts it: a job that
// comes while the last one still holds the firmware lock is turned away.
void runFirmwareJob(const json& document)
{
    const int started = peers->syslog.count("fota: Starting fota install.");
    for (int attempt = 0; attempt < 10; ++attempt) {
        peers->hub.sendDesiredPatch({{"fota", document}});
        if (watchFor([started] { return peers->syslog.count("fota: Starting fota install.") > started; }, 3s)) {
            return;
        }
    }
    FAIL() << "the job never started\n" << peers->syslog.dump();
}

class FirmwareSandbox : public ServiceSandbox {
protected:
    static Firmware_Package_Builder standardPackage()
    {
        Firmware_Package_Builder builder;
        builder.file("beta", "b.json", R"({"version":"1.2"})", "plc");
        builder.file("alpha", "fw/a.bin", std::string(70000, 'Z'), "hmi");
        return builder;
    }

    // The job document of the package, served with the signing certificate.
    static json publish(const Firmware_Package_Builder& builder, Fake_Download_Server& downloads)
    {
        downloads.serve("/fw/package.zip", builder.package());
        downloads.serve("/fw/signing.crt", firmwareKeys().ecCertPem);
        return builder.document(downloads.url("/fw/package.zip"), downloads.url("/fw/signing.crt"));
    }
};

} // namespace

TEST_F(FirmwareSandbox, StartsAndFetchesTheTwin)
{
    ASSERT_NO_FATAL_FAILURE(startServiceAndAwaitFirstReport());
    ASSERT_TRUE(peers->hub.waitForTwinGets(1, 60s)) << peers->syslog.dump();
    peers->webService.setData("/images", {{"image", {{{"name", "hmi"}}, {{"name", "plc"}}}}});
}

// Another user made the stage first, open to all, with links where the job's
// files go: the job neither downloads into it nor writes through its links,
// and ends as a failed download.
TEST_F(FirmwareSandbox, AStageAnotherUserMadeEndsTheJobBeforeAnyDownload)
{
    requireService();
    const Planted_Stage plant;
    Service_Sandbox::writeFile(plant.target, "keep");
    ASSERT_EQ(chown(plant.target.c_str(), Service_Sandbox::kServiceUid, Service_Sandbox::kServiceGid), 0);
    ASSERT_TRUE(plantAsOtherUser(plant));
    const size_t from = reportedDocuments().size();
    const size_t updates = imageUpdates();
    Fake_Download_Server downloads;

    ASSERT_NO_FATAL_FAILURE(runFirmwareJob(publish(standardPackage(), downloads)));
    const json failed = failedJobSince(from);
    ASSERT_FALSE(failed.is_null()) << peers->syslog.dump();
    EXPECT_EQ(intAt(failed, "/StatusDetailCode", -99), FOTA_STATUS_DETAIL_DOWNLOAD_FAILED) << failed.dump();
    EXPECT_TRUE(logged(failed, FOTA_STATUS_DETAIL_STAGE_NOT_CLEAR, "<" + kStage + ">")) << failed.dump();
    EXPECT_TRUE(logged(failed, FOTA_STATUS_DETAIL_CERT_FILE_PTR, "")) << failed.dump();
    EXPECT_TRUE(peers->syslog.waitFor("fota: Fota stage </tmp/fotaStage> exists but should have been removed!"));

    EXPECT_TRUE(downloads.requests().empty()) << "nothing is downloaded";
    EXPECT_EQ(imageUpdates(), updates) << "nothing reaches the image modules";
    EXPECT_EQ(Service_Sandbox::readFile(plant.target), "keep");
    EXPECT_EQ(Service_Sandbox::readFile(plant.file), "theirs");
    EXPECT_TRUE(fs::is_symlink(plant.certLink));
    EXPECT_TRUE(fs::is_symlink(plant.packageLink));
    struct stat stage {};
    ASSERT_EQ(lstat(kStage.c_str(), &stage), 0);
    EXPECT_EQ(stage.st_uid, kOtherUid);
    fs::remove_all(kStage);
}

// A package whose signature was made over other data: the job fails at the
// signature and leaves the stage it made empty.
TEST_F(FirmwareSandbox, APackageWhoseSignatureDoesNotMatchIsNeitherUnpackedNorHandedOver)
{
    requireService();
    fs::remove_all(kStage); // whatever an earlier phase left
    const size_t from = reportedDocuments().size();
    const size_t updates = imageUpdates();
    Fake_Download_Server downloads;
    json document = publish(standardPackage(), downloads);
    document["signature"]["presign"]["signature"] = signFirmware("other data");

    ASSERT_NO_FATAL_FAILURE(runFirmwareJob(document));
    const json failed = failedJobSince(from);
    ASSERT_FALSE(failed.is_null()) << peers->syslog.dump();
    EXPECT_EQ(intAt(failed, "/StatusDetailCode", -99), FOTA_STATUS_DETAIL_PKG_SIGNATURE_FAILED) << failed.dump();
    EXPECT_TRUE(logged(failed, FOTA_STATUS_DETAIL_PKG_SIGNATURE_VERIFY_FAIL, "")) << failed.dump();
    EXPECT_EQ(imageUpdates(), updates);

    // The stage is the service's own, and empty.
    struct stat stage {};
    ASSERT_EQ(lstat(kStage.c_str(), &stage), 0);
    EXPECT_TRUE(S_ISDIR(stage.st_mode));
    EXPECT_EQ(stage.st_uid, Service_Sandbox::kServiceUid);
    EXPECT_EQ(stage.st_mode & 07777, 0755u);
    EXPECT_TRUE(watchFor([] { return fs::is_empty(kStage); }, 5s))
        << "left: " << (fs::is_empty(kStage) ? "" : fs::begin(fs::directory_iterator(kStage))->path().string());
}
