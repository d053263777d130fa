/*
 * Drives the UPLOAD_LOG handler and Log_Upload end to end against a fake web service, which
 * supplies the machine serial, and a fake file storage, which receives the archive. A command is
 * answered with status 2 while its upload thread runs, and with the final outcome on a later call.
 * Tests therefore either call once or let Command_Driver run the command until its outcome
 * arrives. Each case then checks the uploaded archive's single log.txt, the answer's detail code
 * and message, and that the temp directory is empty again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <syslog.h>
#include <system_error>

#include "commands/command_handlers.h"
#include "commands/log_upload.h"
#include "commands/upload_files.h"
#include "tests/commands/command_test_support.h"
#include "tests/support/fake_file_storage.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_fixtures.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The current log has one line on each side of the window that later cases pick. It also has an
// undated continuation line, which the parser logs and drops, and a dated line with its own
// fraction and Z.
const std::string kLog = "2020-04-30T23:59:59 before\n"
                         "2020-05-01T00:00:00 first\n"
                         "continuation line\n"
                         "2020-05-01T12:00:00.123Z noon with fraction\n"
                         "2020-05-02T00:00:00 last\n"
                         "2020-05-02T00:00:01 after\n";
// Written as the rotated .1 file; the expectations show its lines follow the current file's lines
// in the upload.
const std::string kOlderLog = "2020-05-01T06:00:00 older file\n";

class Log_Upload_Test : public ::testing::Test {
protected:
    Log_Upload_Test()
    {
        fs::create_directory(dir.file("tmp"));
        fs::create_directory(dir.file("log"));
        environment.webService = {service.host(), service.port()};
        environment.tempDirectory = dir.file("tmp");
        environment.logDirectory = dir.file("log");
        environment.wallClock = &clock;
        // Archive names show this serial with its '-' and '/' turned into underscores, as AB_12_3.
        service.setData("/parameters", {{"General", {{"Serial", "AB-12/3"}}}});
        dir.write("log/ui-touchscreen.log", kLog);
        dir.write("log/ui-touchscreen.log.1", kOlderLog);
    }

    std::string message(json members = json::object(), const std::string& uuid = "u-1",
                        const std::string& share = "/share/")
    {
        // The default destination is a presigned URL on the fake storage, with a query string.
        // Cases that test destinations pass their own uploadDestination and skip this one.
        if (!members.contains("uploadDestination")) {
            members["uploadDestination"] = {{"presign", storage.url(share + "?sv=1&sig=x")}};
        }
        return commandMessage("UPLOAD_LOG", members, uuid);
    }

    // The archive's file name, from the extra text of an UPLOAD_SUCCEEDED answer.
    static std::string archiveName(const Command_Answer& answer)
    {
        const std::string prefix = "Payload data uploaded.. ";
        // rfind at position 0 is a prefix test. Any other answer yields an empty name, which makes
        // uploadedLog report that nothing was uploaded.
        return answer.message.rfind(prefix, 0) == 0 ? answer.message.substr(prefix.size()) : std::string();
    }

    // "log.txt" of the archive uploaded under that name.
    std::string uploadedLog(const std::string& name, const std::string& share = "/share/")
    {
        // The storage keeps each upload under the share path plus testlog/ and the archive name.
        const auto file = storage.file(share + "testlog/" + name);
        if (!file) {
            ADD_FAILURE() << "nothing uploaded as " << name;
            return std::string();
        }
        // Unpacked outside tmp, so this copy never shows up in tempFiles(). It is removed again
        // before the next case.
        const std::string local = dir.write("uploaded.zip", *file);
        const auto entries = readArchive(local);
        fs::remove(local);
        EXPECT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries.empty() ? "" : entries[0].first, "log.txt");
        return entries.empty() ? std::string() : entries[0].second;
    }

    // Every upload path must leave tmp empty, temp log file and archive alike; tests compare this
    // listing to show it.
    std::vector<std::string> tempFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.file("tmp"))) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // With UTC0, the time part of each archive name follows the fixed clock's value directly.
    Scoped_Timezone timezone{"UTC0"};
    Temp_Dir dir;
    Fake_Web_Service service;
    Fake_File_Storage storage;
    Fixed_Clock clock{1893456000};  // 2030-01-01T00:00:00Z
    Command_Environment environment;
    Log_Capture log;
};

} // namespace

TEST_F(Log_Upload_Test, UploadsTheDatedLinesOfTheWindow)
{
    struct Case {
        const char* name;
        json parameters;
        std::vector<std::string> lines;
    };
    // Every dated line of both files in upload order: the current file's five, then the older
    // file's one. The continuation line never appears.
    const std::vector<std::string> all = {"2020-04-30T23:59:59 before", "2020-05-01T00:00:00 first",
                                          "2020-05-01T12:00:00.123Z noon with fraction", "2020-05-02T00:00:00 last",
                                          "2020-05-02T00:00:01 after", "2020-05-01T06:00:00 older file"};
    // Parameters is an array of objects, and a later member overrides an earlier one. A start with
    // a fraction still keeps the line at its whole second, so the fraction is dropped. A non-array
    // parameters, a non-object element or a non-string start is ignored rather than refused. A
    // window that holds no line still uploads an empty log.txt.
    const Case cases[] = {
        {"no parameters", nullptr, all},
        {"start and end in two elements, both included",
         {{{"start", "2020-05-01T00:00:00Z"}}, {{"end", "2020-05-02T00:00:00Z"}}},
         {all[1], all[2], all[3], all[5]}},
        {"a later element overrides an earlier one",
         {{{"start", "2020-05-02T00:00:00Z"}}, {{"start", "2020-05-01T12:00:00Z"}}},
         {all[2], all[3], all[4]}},
        {"start with a fraction", {{{"start", "2020-05-01T00:00:00.5Z"}}}, {all[1], all[2], all[3], all[4], all[5]}},
        {"parameters an object", {{"start", "2020-05-02T00:00:00Z"}}, all},
        {"parameters empty", json::array(), all},
        {"non-object element skipped", {5, {{"start", "2020-05-02T00:00:00Z"}}}, {all[3], all[4]}},
        {"start not a string", {{{"start", 7}}}, all},
        {"window before every line", {{{"end", "2019-01-01T00:00:00"}}}, {}},
    };
    // One handler serves every case and each case gets its own driver, so each finished upload
    // must free the handler for the next case.
    const Command_Handler handler = makeUploadLogHandler(environment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json members = json::object();
        if (!c.parameters.is_null()) {
            members["parameters"] = c.parameters;
        }
        Command_Driver driver(handler);
        const Command_Answer answer = driver.run(message(members));
        // Success is status 0 with detail 11 and the command's UUID echoed back.
        ASSERT_EQ(answer.status, 0) << answer.message;
        EXPECT_EQ(answer.detail, 11);
        EXPECT_EQ(answer.uuid, "u-1");
        std::string expected;
        for (const std::string& line : c.lines) {
            expected += line + "\r\n";
        }
        EXPECT_EQ(uploadedLog(archiveName(answer)), expected);
        EXPECT_TRUE(tempFiles().empty());
    }
    // The undated line is logged as unexpected data; it neither appears in the upload nor fails
    // the command.
    EXPECT_TRUE(log.has(LOG_ERR, "Unexpected data encountered. <continuation line>"));
}

TEST_F(Log_Upload_Test, ReadsOnlyCompleteLinesOfTheFilesThatExist)
{
    struct Case {
        const char* name;
        std::optional<std::string> log;
        std::optional<std::string> older;
        std::string expected;
    };
    // A final line without a newline is left out. Files that are missing or empty give an empty
    // log.txt rather than an error. Whatever follows the timestamp, even without a blank, is
    // copied unchanged.
    const Case cases[] = {
        {"no older file", "2020-05-01T00:00:00 a\n", std::nullopt, "2020-05-01T00:00:00 a\r\n"},
        {"both empty", "", "", ""},
        {"neither exists", std::nullopt, std::nullopt, ""},
        {"last line without newline", "2020-05-01T00:00:00 a\n2020-05-01T00:00:01 b", std::nullopt,
         "2020-05-01T00:00:00 a\r\n"},
        {"any tail kept whole", "2020-05-01T00:00:00garbage \t<>\"\n", "", "2020-05-01T00:00:00garbage \t<>\"\r\n"},
    };
    const Command_Handler handler = makeUploadLogHandler(environment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed first, so each case starts from exactly the files it names.
        fs::remove(dir.file("log/ui-touchscreen.log"));
        fs::remove(dir.file("log/ui-touchscreen.log.1"));
        if (c.log) {
            dir.write("log/ui-touchscreen.log", *c.log);
        }
        if (c.older) {
            dir.write("log/ui-touchscreen.log.1", *c.older);
        }
        const Command_Answer answer = Command_Driver(handler).run(message());
        ASSERT_EQ(answer.status, 0) << answer.message;
        EXPECT_EQ(uploadedLog(archiveName(answer)), c.expected);
    }
}

TEST_F(Log_Upload_Test, RefusesRequestsWithoutDestinationOrWithBadTimes)
{
    struct Case {
        const char* name;
        std::string message;
        int detail;
    };
    const std::string url = storage.url("/share/?sv=1");
    // Detail 5 covers a missing or malformed destination and a message that is not an object.
    // Detail 6 is a start and 7 an end that fails the ISO 8601 check. The end case carries a valid
    // start, so its check is reached. A very long year is refused by the check rather than parsed.
    const Case cases[] = {
        {"no uploadDestination", commandMessage("UPLOAD_LOG"), 5},
        {"presign a number", commandMessage("UPLOAD_LOG", {{"uploadDestination", {{"presign", 5}}}}), 5},
        {"uploadDestination a string", commandMessage("UPLOAD_LOG", {{"uploadDestination", url}}), 5},
        {"message an array", "[1, 2]", 5},
        {"start with a blank for the T", message({{"parameters", {{{"start", "2020-05-01 00:00:00"}}}}}), 6},
        {"start of 2000 characters",
         message({{"parameters", {{{"start", std::string(1980, '1') + "-05-01T00:00:00Z"}}}}}), 6},
        {"bad end after a good start",
         message({{"parameters", {{{"start", "2020-05-01T00:00:00Z"}, {"end", "tomorrow"}}}}}), 7},
    };
    const Command_Handler handler = makeUploadLogHandler(environment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Observable_Iface subject;
        // Called directly rather than through Command_Driver, because a refusal comes back at once
        // as a final answer.
        const Command_Answer answer = readAnswer(handler(c.message, nullptr, &subject));
        EXPECT_EQ(answer.status, -1);
        EXPECT_EQ(answer.detail, c.detail);
    }
    // No refused command creates anything in storage or leaves a file in tmp.
    EXPECT_TRUE(storage.creates().empty());
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_TRUE(log.contains("Log send start param <2020-05-01 00:00:00> failed iso8601 regex check <^(-?"));
    EXPECT_TRUE(log.contains("Log send end param <tomorrow> failed iso8601 regex check <"));

    Observable_Iface subject;
    // Malformed JSON gives detail 4 and a null UUID, since none could be read. The message carries
    // the parser's error id and the byte where it stopped.
    const Command_Answer unparsable = readAnswer(handler("{\"command\": ", nullptr, &subject));
    EXPECT_EQ(unparsable.status, -1);
    EXPECT_EQ(unparsable.detail, 4);
    EXPECT_EQ(unparsable.uuid, nullptr);
    EXPECT_EQ(unparsable.message.rfind("Failed to parse command payload.. Command payload <{\"command\": >. Id: 101, "
                                       "At byte: 13, Message: ",
                                       0),
              0u)
        << unparsable.message;
    EXPECT_TRUE(log.contains("Exception when trying to parse upload log command payload <{\"command\": >. Id: 101"));
}

TEST_F(Log_Upload_Test, AnswersWaitWhileUploadingThenTheOutcomeOnce)
{
    const Scoped_Umask noMask(0); // as the daemon runs
    const Command_Handler handler = makeUploadLogHandler(environment);
    Command_Driver driver(handler);
    storage.holdRequests();

    // While the storage holds requests the upload thread cannot finish, so the first call launches
    // it and answers status 2.
    EXPECT_EQ(readAnswer(driver.call(message())).status, 2);
    EXPECT_TRUE(log.has(LOG_DEBUG, "Log command launched thread. Waiting."));
    // The machine's log waits in /tmp readable by the service alone.
    ASSERT_EQ(tempFiles(), std::vector<std::string>{"log_AB_12_3_Jan_01_2030_00_00_00.zip"});
    // The umask is cleared, so a 0600 mode shows that the upload code sets the archive's
    // permissions itself.
    EXPECT_EQ(modeOf(dir.file("tmp/log_AB_12_3_Jan_01_2030_00_00_00.zip")), 0600u);
    // A second call while the thread runs finds the lock held and also answers 2.
    EXPECT_EQ(readAnswer(driver.call(message())).status, 2);
    EXPECT_TRUE(log.has(LOG_DEBUG, "Log command cant get thread lock. Waiting."));
    EXPECT_TRUE(log.contains("Log response payload <{"));

    storage.releaseRequests();
    // Once requests are released, running the same command to its outcome yields success naming
    // the archive. After that the archive is gone from tmp and exactly one create has reached
    // storage.
    const Command_Answer answer = driver.run(message());
    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.statusName, "COMMAND_STATUS_SUCCESS");
    EXPECT_EQ(archiveName(answer), "log_AB_12_3_Jan_01_2030_00_00_00.zip");
    EXPECT_TRUE(log.has(LOG_INFO, "Log compressed successfully."));
    EXPECT_TRUE(log.has(LOG_INFO, "Compressed log uploaded successfully."));
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(storage.creates().size(), 1u);

    // The next command builds and uploads anew.
    EXPECT_EQ(driver.run(message()).status, 0);
    // A second create shows the earlier outcome was consumed rather than answered again.
    EXPECT_EQ(storage.creates().size(), 2u);
}

TEST_F(Log_Upload_Test, ReportsEachUploadFailure)
{
    std::string refusedUrl;
    {
        // This storage is destroyed at the end of the block, so refusedUrl points where nothing
        // listens.
        Fake_File_Storage stopped;
        refusedUrl = stopped.url("/share/?sv=1");
    }
    struct Case {
        const char* name;
        std::string url;
        std::function<void()> arrange;
        int detail;
        std::string message;
    };
    // A URL without a query is answered with detail 10 and code -1. A refused create or an
    // unreachable storage is reported as detail 12, carrying the upload thread's return value in
    // angle brackets.
    const Case cases[] = {
        {"URL without a query", storage.url("/share/"), [] {}, 10, "Payload failed to upload.. -1"},
        {"create refused", storage.url("/share/?sv=1"), [this] { storage.failCreates(403); }, 12,
         "Bad return value from thread.  <22>"},
        {"storage not listening", refusedUrl, [] {}, 12, "Bad return value from thread.  <7>"},
    };
    const Command_Handler handler = makeUploadLogHandler(environment);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const Command_Answer answer =
            Command_Driver(handler).run(message({{"uploadDestination", {{"presign", c.url}}}}));
        EXPECT_EQ(answer.status, -1);
        EXPECT_EQ(answer.detail, c.detail);
        EXPECT_EQ(answer.message, c.message);
        EXPECT_TRUE(tempFiles().empty());
    }
    EXPECT_TRUE(log.has(LOG_ERR, "Compressed log upload failed <-1>"));
    EXPECT_TRUE(log.has(LOG_ERR, "Bad return value from thread <22>"));
}

TEST_F(Log_Upload_Test, ReportsFilesItCannotMake)
{
    const Command_Handler handler = makeUploadLogHandler(environment);
    {
        SCOPED_TRACE("temp directory missing");
        // A copy of the environment whose temp directory does not exist. Creating the temp log
        // from its Log-XXXXXX template then fails with detail 8, and the message carries the -1
        // result and the system's error text.
        Command_Environment missing = environment;
        missing.tempDirectory = dir.file("no-such-dir");
        const Command_Answer answer = Command_Driver(makeUploadLogHandler(missing)).run(message());
        EXPECT_EQ(answer.detail, 8);
        EXPECT_EQ(answer.message, "Failed to create temp log file.. File <" + dir.file("no-such-dir") +
                                      "/Log-XXXXXX>, fd resp <-1>, <No such file or directory>");
        EXPECT_TRUE(log.has(LOG_ERR, "Failed to create temp log file <" + dir.file("no-such-dir") +
                                         "/Log-XXXXXX>, with fd resp <-1>, <No such file or directory>"));
    }
    {
        SCOPED_TRACE("archive name too long");
        // A 300-character serial makes the archive name too long. Compression fails with detail 9,
        // yet the temp files are still removed.
        service.setData("/parameters", {{"General", {{"Serial", std::string(300, 'S')}}}});
        const Command_Answer answer = Command_Driver(handler).run(message());
        EXPECT_EQ(answer.detail, 9);
        EXPECT_EQ(answer.message, "Payload failed to compress.. -1");
        EXPECT_TRUE(log.has(LOG_ERR, "Log compression failed <-1>"));
        EXPECT_TRUE(tempFiles().empty());
    }
    {
        SCOPED_TRACE("serial unreadable");
        service.setData("/parameters", json::object());
        const Command_Answer answer = Command_Driver(handler).run(message());
        // Without a serial, the text of the failed lookup takes its place in the archive name, and
        // the upload still succeeds.
        EXPECT_EQ(archiveName(answer), "log_JSON_pointer_path_not_found__General_Jan_01_2030_00_00_00.zip");
    }
    // Only the unreadable-serial case reaches storage.
    EXPECT_TRUE(storage.creates().size() == 1u);
}

TEST_F(Log_Upload_Test, ASecondCommandWaitsForTheFirstAndThenUploadsItsOwn)
{
    const Command_Handler handler = makeUploadLogHandler(environment);
    Command_Driver first(handler);
    Command_Driver second(handler);
    // Each command has its own UUID and share, so the two uploads can be told apart in storage.
    const std::string messageA = message(json::object(), "a", "/a/");
    const std::string messageB = message({{"parameters", {{{"start", "2020-05-02T00:00:00Z"}}}}}, "b", "/b/");

    storage.holdRequests();
    EXPECT_EQ(readAnswer(first.call(messageA)).status, 2);
    // B arrives while A's thread holds the lock and is told to wait, like any second call.
    EXPECT_EQ(readAnswer(second.call(messageB)).status, 2);
    storage.releaseRequests();
    // Until A has collected its outcome, B is never told it.
    for (int pass = 0; pass < 20; ++pass) {
        ASSERT_EQ(readAnswer(second.call(messageB)).status, 2);
    }
    const Command_Answer answerA = first.run(messageA);
    ASSERT_EQ(answerA.status, 0);
    EXPECT_EQ(answerA.uuid, "a");
    EXPECT_EQ(uploadedLog(archiveName(answerA), "/a/"),
              "2020-04-30T23:59:59 before\r\n2020-05-01T00:00:00 first\r\n2020-05-01T12:00:00.123Z noon with "
              "fraction\r\n2020-05-02T00:00:00 last\r\n2020-05-02T00:00:01 after\r\n2020-05-01T06:00:00 older "
              "file\r\n");

    // B's outcome comes only now, built after A's and using its own window: just the two lines
    // from its start on.
    const Command_Answer answerB = second.run(messageB);
    ASSERT_EQ(answerB.status, 0);
    EXPECT_EQ(answerB.uuid, "b");
    EXPECT_EQ(uploadedLog(archiveName(answerB), "/b/"),
              "2020-05-02T00:00:00 last\r\n2020-05-02T00:00:01 after\r\n");
}

TEST_F(Log_Upload_Test, AThreadThatCannotStartLeavesTheLockFree)
{
    int starts = 0;
    // A thread factory whose first start throws a system_error, as std::thread does when no thread
    // can be made.
    Log_Upload upload(environment, [&starts](std::function<void()> body) {
        if (++starts == 1) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    });
    Command_Driver driver([&upload](std::string text, Observer_Iface*, Observable_Iface*) {
        return upload.handle(text);
    });

    // The failed start answers -1 with detail 10 and removes the files made for it.
    const Command_Answer failed = driver.run(message());
    EXPECT_EQ(failed.status, -1);
    EXPECT_EQ(failed.detail, 10);
    EXPECT_TRUE(tempFiles().empty());

    const Command_Answer next = driver.run(message());
    // Success here shows that the lock taken for the failed start was released.
    EXPECT_EQ(next.status, 0) << next.message;
}

// The archive is built again whenever it has vanished while its command holds
// the upload; a failed rebuild answers that command and frees the way.
TEST_F(Log_Upload_Test, RebuildsAnArchiveThatVanishedBeforeTheOutcomeIsCollected)
{
    std::atomic<int> finished{0};
    Log_Upload upload(environment, [&finished](std::function<void()> body) {
        // Each upload thread counts itself finished after its body returns, so the test can wait
        // for the upload without collecting the outcome.
        return std::thread([&finished, body] {
            body();
            ++finished;
        });
    });
    Command_Driver driver([&upload](std::string text, Observer_Iface*, Observable_Iface*) {
        return upload.handle(text);
    });
    const auto compressions = [this] {
        return log.messagesStartingWith(LOG_INFO, "Log compressed successfully.").size();
    };
    const auto waitForUploads = [&finished](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (finished.load() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The count must match exactly. A rebuild that started another upload thread would
        // therefore make the second wait fail.
        return finished.load() == count;
    };

    EXPECT_EQ(readAnswer(driver.call(message())).status, 2);
    ASSERT_TRUE(waitForUploads(1));
    ASSERT_EQ(tempFiles().size(), 1u);
    // The archive is deleted after its upload finished but before the outcome is collected.
    fs::remove(dir.file("tmp/" + tempFiles()[0]));
    const Command_Answer answer = driver.run(message());
    EXPECT_EQ(answer.status, 0) << answer.message;
    EXPECT_EQ(archiveName(answer), "log_AB_12_3_Jan_01_2030_00_00_00.zip");
    // A second compression shows the archive was rebuilt; it is removed again once the answer is
    // given.
    EXPECT_EQ(compressions(), 2u);
    EXPECT_TRUE(tempFiles().empty());

    // Vanished again, and now it cannot be made: the owner is told, and the next command uploads anew.
    EXPECT_EQ(readAnswer(driver.call(message())).status, 2);
    ASSERT_TRUE(waitForUploads(2));
    fs::remove(dir.file("tmp/" + tempFiles().at(0)));
    service.setData("/parameters", {{"General", {{"Serial", std::string(300, 'S')}}}});
    // The rebuild now fails on the over-long serial, and that command is answered with detail 9
    // directly.
    EXPECT_EQ(readAnswer(driver.call(message())).detail, 9);
    service.setData("/parameters", {{"General", {{"Serial", "AB-12/3"}}}});
    EXPECT_EQ(driver.run(message()).status, 0);
    // Three creates for three upload threads: the rebuilds uploaded nothing.
    EXPECT_EQ(storage.creates().size(), 3u);
    EXPECT_TRUE(tempFiles().empty());
}

// Going away mid-upload does not wait for the upload: the thread finishes on
// its own, with the state it shares, and removes the archive.
TEST_F(Log_Upload_Test, AnUploadOutlivingItsObjectCleansUpAfterItself)
{
    storage.holdRequests();
    {
        // Built with its default thread factory, and destroyed at the end of the block while its
        // upload is still held.
        Log_Upload upload(environment);
        EXPECT_EQ(readAnswer(upload.handle(message())).status, 2);
        EXPECT_EQ(tempFiles().size(), 1u);
    }
    // Only after release can the orphaned thread upload and remove its archive; the loop polls tmp
    // for up to five seconds.
    storage.releaseRequests();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!tempFiles().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_EQ(storage.creates().size(), 1u);
    // The thread logged its last line before its archive went; taking the
    // capture's lock orders that line before the capture goes away.
    log.entries();
}

TEST(Upload_Files, AFailedZipLeavesNeitherSourceNorArchive)
{
    Temp_Dir dir;
    Log_Capture log;
    // A source that cannot be read: the archive the zip had already made is removed.
    const std::string source = dir.write("Log-abc", "data");
    EXPECT_NE(zipAndRemoveSource(dir.file("missing-source"), dir.file("out.zip")), 0);
    EXPECT_FALSE(fs::exists(dir.file("out.zip")));
    // On success, the source file is consumed and the archive's first entry holds its bytes.
    EXPECT_EQ(zipAndRemoveSource(source, dir.file("ok.zip")), 0);
    EXPECT_FALSE(fs::exists(source));
    EXPECT_EQ(readArchive(dir.file("ok.zip")).at(0).second, "data");
}
