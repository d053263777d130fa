/*
 * Tests the UPLOAD_HISTOGRAMS command handler. It reads histogram data from the web service and
 * writes it compactly as log.txt in a zip in the temp directory, named from the serial and the
 * clock. It then uploads the zip to the presigned destination and posts a reset for the
 * histograms. The fixture points the handler's environment at fake web and storage services, a
 * private temp directory and a fixed clock. upload() sends the command and parses the answer, and
 * uploaded() unzips what storage received. Cases check the detail code, that the temp directory is
 * left empty, and that no reset follows a failed read, write or upload.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <syslog.h>
#include <thread>

#include "commands/command_handlers.h"
#include "tests/commands/command_test_support.h"
#include "tests/support/fake_file_storage.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Histogram_Upload : public ::testing::Test {
protected:
    Histogram_Upload()
    {
        // The temp directory must exist; pointing it at a missing one fails with detail 8.
        fs::create_directory(dir.file("tmp"));
        environment.webService = {service.host(), service.port()};
        environment.tempDirectory = dir.file("tmp");
        environment.wallClock = &clock;
        // The serial's '-' and '/' appear as '_' in kArchive.
        service.setData("/parameters", {{"General", {{"Serial", "AB-12/3"}}}});
    }

    Command_Answer upload(json members = json::object())
    {
        if (!members.contains("uploadDestination")) {
            // A default presigned destination from the fake storage, used unless the members give
            // one.
            members["uploadDestination"] = {{"presign", storage.url("/share/?sv=1&sig=x")}};
        }
        Observable_Iface subject;
        return readAnswer(makeUploadHistogramsHandler(environment)(commandMessage("UPLOAD_HISTOGRAMS", members),
                                                                   nullptr, &subject));
    }

    // "log.txt" of the archive uploaded under that name, or nullopt.
    std::optional<std::string> uploaded(const std::string& name)
    {
        const auto file = storage.file("/share/testlog/" + name);
        if (!file) {
            return std::nullopt;
        }
        const std::string local = dir.write("uploaded.zip", *file);
        const auto entries = readArchive(local);
        fs::remove(local);
        // Only an archive with exactly one entry, named log.txt, counts as the upload.
        if (entries.size() != 1 || entries[0].first != "log.txt") {
            return std::nullopt;
        }
        return entries[0].second;
    }

    int resets() const
    {
        int count = 0;
        for (const auto& post : service.posts()) {
            // Every post must be a reset with this body, so any other post fails the test.
            EXPECT_EQ(post.path, "/histograms/reset");
            EXPECT_EQ(json::parse(post.body), (json{{"filename", "a"}}));
            count += 1;
        }
        return count;
    }

    bool tempDirectoryEmpty() const { return fs::is_empty(dir.file("tmp")); }

    // Fixes the time zone so the time in the archive name does not depend on the machine.
    Scoped_Timezone timezone{"UTC0"};
    Temp_Dir dir;
    Fake_Web_Service service;
    Fake_File_Storage storage;
    Fixed_Clock clock{1893456000};
    Command_Environment environment;
    Log_Capture log;
};

const std::string kArchive = "histodata_AB_12_3_Jan_01_2030_00_00_00.zip";

} // namespace

TEST_F(Histogram_Upload, UploadsTheHistogramsThenResetsThem)
{
    struct Case {
        const char* name;
        json data;
        std::string text;
    };
    const Case cases[] = {
        {"empty object", json::object(), "{}"},
        {"members re-serialised compactly", {{"b", {1, 2}}, {"a", 1}}, R"({"a":1,"b":[1,2]})"},
        {"an array", {1, {{"x", "y"}}}, R"([1,{"x":"y"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the upload so each case adds exactly one reset.
        const int before = resets();
        service.setData("/histograms", c.data);
        const Command_Answer answer = upload();
        EXPECT_EQ(answer.status, 0);
        // Detail 11 is the success code; its message ends with the archive name.
        EXPECT_EQ(answer.detail, 11);
        EXPECT_EQ(answer.message, "Payload data uploaded.. " + kArchive);
        EXPECT_EQ(answer.uuid, "u-1");
        EXPECT_EQ(uploaded(kArchive), c.text);
        EXPECT_EQ(resets(), before + 1);
        // The zip is removed from the temp directory once uploaded.
        EXPECT_TRUE(tempDirectoryEmpty());
    }
    EXPECT_TRUE(log.has(LOG_INFO, "Histogram compressed successfully."));
    EXPECT_TRUE(log.has(LOG_INFO, "Histograms uploaded successfully."));
    EXPECT_TRUE(log.contains("Histogram response payload <{"));
}

// The machine's counts wait for their upload in /tmp readable by the service alone.
TEST_F(Histogram_Upload, TheArchiveIsTheServicesAloneWhileItIsUploaded)
{
    // With no umask, the mode seen is only what the handler sets on the file.
    const Scoped_Umask noMask(0); // as the daemon runs
    service.setData("/histograms", {{"a", 1}});
    // Held requests keep the upload waiting, so the archive stays on disk while its mode is read;
    // the loop waits up to five seconds for it to appear.
    storage.holdRequests();
    Command_Answer answer;
    std::thread handler([this, &answer] { answer = upload(); });
    const std::string archive = dir.file("tmp/" + kArchive);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(archive) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const mode_t mode = modeOf(archive);
    // Released only after the mode is read, so the handler thread can finish and be joined.
    storage.releaseRequests();
    handler.join();
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(answer.status, 0) << answer.message;
}

TEST_F(Histogram_Upload, AFailedResetStillAnswersSuccess)
{
    service.failRequestsTo("/histograms/reset");
    const Command_Answer answer = upload();
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.detail, 11);
    // The reset's failure is logged with empty text in the brackets, but the answer stays at
    // success.
    EXPECT_TRUE(log.has(LOG_ERR, "Histogram reset command failed <>."));
}

TEST_F(Histogram_Upload, ReportsWhatItCouldNotReadOrSend)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int detail;
        std::string message;
    };
    // Detail 29 is a failed read, 28 a parse failure of the data, 16 a refused create in storage.
    // Messages are compared by prefix because parse messages go on after "Message: ".
    const Case cases[] = {
        {"service error", [&] { service.replyWithError("busy"); }, 29, "Failed to get ws histogram resource."},
        {"data null", [&] { service.setData("/histograms", nullptr); }, 29, "Failed to get ws histogram resource."},
        {"reply not JSON", [&] { service.replyWithBody("<html>"); }, 29, "Failed to get ws histogram resource."},
        {"data a string", [&] { service.setData("/histograms", "abc"); }, 28,
         "Ws histogram resource parse failed.. Command payload <abc>. Id: 101, At byte: 1, Message: "},
        {"data é, whose parse error ends in a lone byte", [&] { service.setData("/histograms", "\xc3\xa9"); }, 28,
         "Ws histogram resource parse failed.. Command payload <\xc3\xa9>. Id: 101, At byte: 1, Message: "},
        {"storage refuses the create", [&] { storage.failCreates(403); }, 16,
         "Failed to publish payload.. " + kArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's error or body reply before this one is arranged.
        service.replyNormally();
        service.setData("/histograms", {{"a", 1}});
        c.arrange();
        const Command_Answer answer = upload();
        EXPECT_EQ(answer.status, -1);
        EXPECT_EQ(answer.detail, c.detail);
        EXPECT_EQ(answer.message.substr(0, c.message.size()), c.message);
        EXPECT_TRUE(tempDirectoryEmpty());
    }
    // No case got far enough to reset the histograms.
    EXPECT_EQ(resets(), 0);
    EXPECT_TRUE(log.contains("Failed to get histograms resource <WS error: "));
    EXPECT_TRUE(log.contains("Exception when trying to parse histograms <abc>. Id: 101, At byte: 1, Message: "));
    EXPECT_TRUE(log.has(LOG_ERR, "Histograms upload failed <22>"));
}

TEST_F(Histogram_Upload, RefusesRequestsWithoutDestinationOrFiles)
{
    service.setData("/histograms", {{"a", 1}});
    // A destination that is not an object, or a presign that is not text, gives detail 5 without
    // touching storage.
    EXPECT_EQ(upload({{"uploadDestination", "x"}}).detail, 5);
    EXPECT_EQ(upload({{"uploadDestination", {{"presign", 5}}}}).detail, 5);
    EXPECT_TRUE(storage.creates().empty());

    environment.tempDirectory = dir.file("missing");
    const Command_Answer answer = upload();
    EXPECT_EQ(answer.detail, 8);
    // The template ends in mkstemp's "XXXXXX"; the fd -1 and the system error text are carried
    // into the message.
    EXPECT_EQ(answer.message, "Failed to create temp log file.. File <" + dir.file("missing") +
                                  "/Histo-XXXXXX>, fd resp <-1>, <No such file or directory>");
    EXPECT_TRUE(log.has(LOG_ERR, "Failed to create temp file <" + dir.file("missing") +
                                     "/Histo-XXXXXX>, with fd resp <-1>, <No such file or directory>"));

    environment.tempDirectory = dir.file("tmp");
    service.setData("/parameters", {{"General", {{"Serial", std::string(300, 'S')}}}});
    // A 300-character serial ends compression with -1, giving detail 9, and nothing is uploaded.
    const Command_Answer tooLong = upload();
    EXPECT_EQ(tooLong.detail, 9);
    EXPECT_EQ(tooLong.message, "Payload failed to compress.. -1");
    EXPECT_TRUE(log.has(LOG_ERR, "Histogram compression failed <-1>"));
    EXPECT_TRUE(tempDirectoryEmpty());
    EXPECT_TRUE(storage.creates().empty());
    EXPECT_EQ(resets(), 0);

    Observable_Iface subject;
    const Command_Answer unparsable =
        readAnswer(makeUploadHistogramsHandler(environment)("{", nullptr, &subject));
    // A payload that is no JSON gives detail 4.
    EXPECT_EQ(unparsable.detail, 4);
    EXPECT_TRUE(log.contains("Exception when trying to parse upload histogram command payload <{>. Id: 101"));
}

// A file-size limit stands in for a full /tmp: the histograms cannot be written
// whole, so nothing is uploaded and nothing is reset.
TEST_F(Histogram_Upload, HistogramsThatCannotBeWrittenWholeAreNeitherUploadedNorReset)
{
    // A hundred counts serialise to far more than the 16-byte limit set below.
    service.setData("/histograms", {{"counts", std::vector<int>(100, 7)}});
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const Command_Answer answer = upload();
    // Limit and handler are restored straight after the call, before any check, so later writes
    // are not capped.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(answer.status, -1);
    // Detail 8, as for a temp file that cannot be created; the message says the file could not be
    // written.
    EXPECT_EQ(answer.detail, 8);
    EXPECT_NE(answer.message.find("> could not be written"), std::string::npos) << answer.message;
    EXPECT_TRUE(storage.creates().empty());
    EXPECT_EQ(resets(), 0);
    EXPECT_TRUE(tempDirectoryEmpty());
}
