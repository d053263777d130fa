/*
 * Drives the REMOTE_REBOOT handler against a fake web service that serves the /images document and
 * records posts, with the clock fixed at kNow. A command names rebootResources and a
 * validStart/validEnd window. The handler checks both, reads the images document, and posts a
 * reboot for each requested name it finds there. Tests check the status, detail, message, UUID
 * echo and the posted paths.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "commands/command_handlers.h"
#include "tests/commands/command_test_support.h"
#include "tests/support/fake_web_service.h"
#include "tests/support/log_capture.h"

namespace {

constexpr time_t kNow = 1893456000;  // 2030-01-01T00:00:00Z

class Remote_Reboot : public ::testing::Test {
protected:
    Remote_Reboot()
    {
        environment.webService = {service.host(), service.port()};
        environment.wallClock = &clock;
        // The default images are one hmi and one plc, so commands built by window() find their
        // resource.
        service.setData("/images", {{"image", {{{"name", "hmi"}}, {{"name", "plc"}}}}});
    }

    Command_Answer reboot(const nlohmann::json& members)
    {
        // A new handler is invoked directly for each call, so every answer is final and carries
        // the default UUID u-1.
        return readAnswer(makeRemoteRebootHandler(environment)(commandMessage("REMOTE_REBOOT", members), nullptr,
                                                               &subject));
    }

    static nlohmann::json window(const std::string& start, const std::string& end)
    {
        // Parameters is an array of objects, as the handler reads it; a bare object is refused
        // with detail 19.
        return {{"rebootResources", {"hmi"}}, {"parameters", {{{"validStart", start}, {"validEnd", end}}}}};
    }

    std::vector<std::string> postedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& post : service.posts()) {
            paths.push_back(post.path);
        }
        return paths;
    }

    Fake_Web_Service service;
    Fixed_Clock clock{kNow};
    Command_Environment environment;
    Observable_Iface subject;
    Log_Capture log;
};

} // namespace

TEST_F(Remote_Reboot, ChecksResourcesAndTheWindowTakenAsUtc)
{
    using nlohmann::json;
    const std::string now = "2030-01-01T00:00:00Z";
    const std::string later = "2030-06-01T00:00:00Z";
    struct Case {
        const char* name;
        json members;
        int status;
        int detail;
    };
    // Detail 18 means rebootResources is absent, empty or not an array, and 19 means a window
    // member is missing or not a string. 6 and 7 mean the start or end fails the ISO 8601 check.
    // 21 means the clock lies inside the window, both ends included, and 22 means it lies outside.
    // A start 250 ms past now still passes, so fractions are dropped. The last case merges
    // elements: the first element's validEnd survives, the third's validStart overrides, and the
    // bare 5 is skipped.
    const Case cases[] = {
        {"no rebootResources", {{"parameters", {{{"validStart", now}, {"validEnd", later}}}}}, -1, 18},
        {"empty rebootResources", {{"rebootResources", json::array()}}, -1, 18},
        {"rebootResources a string", {{"rebootResources", "hmi"}}, -1, 18},
        {"no window", {{"rebootResources", {"hmi"}}}, -1, 19},
        {"validStart only", {{"rebootResources", {"hmi"}}, {"parameters", {{{"validStart", now}}}}}, -1, 19},
        {"window members of the wrong type", {{"rebootResources", {"hmi"}}, {"parameters", {{{"validStart", 5}, {"validEnd", true}}}}}, -1, 19},
        {"parameters an object", {{"rebootResources", {"hmi"}}, {"parameters", {{"validStart", now}, {"validEnd", later}}}}, -1, 19},
        {"blank for the T", window("2030-01-01 00:00:00", later), -1, 6},
        {"bad end", window(now, "2030-01-01T00:00"), -1, 7},
        {"start of 2000 characters", window(std::string(1980, '1') + "-01-01T00:00:00Z", later), -1, 6},
        {"start with a fraction at now", window("2030-01-01T00:00:00.250Z", later), 0, 21},
        {"start without Z at now", window("2030-01-01T00:00:00", later), 0, 21},
        {"end at now", window("2029-01-01T00:00:00Z", now), 0, 21},
        {"end a second ago", window("2029-01-01T00:00:00Z", "2029-12-31T23:59:59Z"), -1, 22},
        {"start in a second", window("2030-01-01T00:00:01Z", later), -1, 22},
        {"end in 9999, past a 32-bit time_t", window(now, "9999-01-01T00:00:00Z"), 0, 21},
        {"start in 2040 refuses", window("2040-01-01T00:00:00Z", "9999-01-01T00:00:00Z"), -1, 22},
        {"later element overrides",
         {{"rebootResources", {"hmi"}},
          {"parameters", {{{"validStart", "2031-01-01T00:00:00Z"}, {"validEnd", later}}, 5, {{"validStart", now}}}}},
         0, 21},
    };
    // The three zones differ, with and without daylight time, and identical results show the
    // window is read as UTC whatever the local zone. The 9999 and 2040 cases show times beyond a
    // 32-bit time_t compare correctly in both directions.
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        Scoped_Timezone timezone(zone);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.name);
            const Command_Answer answer = reboot(c.members);
            EXPECT_EQ(answer.status, c.status);
            EXPECT_EQ(answer.detail, c.detail);
            EXPECT_EQ(answer.uuid, "u-1");
        }
    }
    EXPECT_TRUE(log.has(LOG_ERR, "Reboot command didn't contain rebootResources array."));
    EXPECT_TRUE(log.has(LOG_ERR, "Reboot start and end parameters missing."));
    EXPECT_TRUE(log.has(LOG_ERR, "Reboot command invalid time frame."));
    EXPECT_TRUE(log.contains("Reboot validStart param <2030-01-01 00:00:00> failed iso8601 regex check <^(-?"));
    EXPECT_TRUE(log.contains("Reboot validEnd param <2030-01-01T00:00> failed iso8601 regex check <"));
}

TEST_F(Remote_Reboot, SendsTheRebootToTheFirstImageOfEachName)
{
    // A messy images list: an entry without a name, a non-object, a non-string name and a second
    // hmi are all passed over.
    service.setData("/images", {{"image",
                                 {{{"name", "hmi"}, {"version", 3}},
                                  {{"version", 4}},
                                  5,
                                  {{"name", 7}},
                                  {{"name", "plc"}},
                                  {{"name", "hmi"}}}}});
    // The resources also hold a non-string and a name with no image.
    const Command_Answer answer =
        reboot({{"rebootResources", {"plc", 5, "nobody", "hmi"}},
                {"parameters", {{{"validStart", "2029-01-01T00:00:00Z"}, {"validEnd", "2031-01-01T00:00:00Z"}}}}});

    EXPECT_EQ(answer.status, 0);
    EXPECT_EQ(answer.detail, 21);
    EXPECT_EQ(answer.message, "Reboot command(s) sent.");
    // Posts follow rebootResources order, not image order, with one post per name. The unknown
    // name and the 5 send nothing and do not fail the command.
    EXPECT_EQ(postedPaths(), (std::vector<std::string>{"/images/plc/reboot", "/images/hmi/reboot"}));
    // Each reboot posts the same fixed body.
    EXPECT_EQ(nlohmann::json::parse(service.posts().at(0).body), (nlohmann::json{{"filename", "foo"}}));
    EXPECT_TRUE(log.has(LOG_DEBUG, "Sending reboot command to <plc>"));
    EXPECT_TRUE(log.contains("Reboot response payload <{"));
}

TEST_F(Remote_Reboot, NamesEveryResourceWhoseRebootFailed)
{
    service.setData("/images", {{"image", {{{"name", "a"}}, {{"name", "../x"}}, {{"name", "b"}}, {{"name", "c"}}}}});
    service.failRequestsTo("/images/a/reboot");
    service.failRequestsTo("/images/b/reboot");
    nlohmann::json members = window("2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
    // "../x" has an image entry of that name, yet it is never posted.
    members["rebootResources"] = {"a", "../x", "b", "c"};

    const Command_Answer answer = reboot(members);

    EXPECT_EQ(answer.status, -1);
    EXPECT_EQ(answer.detail, 20);
    // One clause per failed resource, in request order and run together without separators. "../x"
    // counts as failed although nothing was sent for it.
    EXPECT_EQ(answer.message, "Reboot command(s) failed.. Failed to send reboot command to <a>.Failed to send reboot "
                              "command to <../x>.Failed to send reboot command to <b>.");
    // "../x" never leaves as a request; c is still sent after the failures.
    EXPECT_EQ(postedPaths(), (std::vector<std::string>{"/images/a/reboot", "/images/b/reboot", "/images/c/reboot"}));
    EXPECT_TRUE(log.has(LOG_ERR, "Images reboot command failed <>, continuing."));
}

TEST_F(Remote_Reboot, RefusesAnImagesDocumentItCannotUse)
{
    const nlohmann::json members = window("2029-01-01T00:00:00Z", "2031-01-01T00:00:00Z");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int detail;
        std::string messageStart;
    };
    // Detail 24 means the service itself errors, and 23 means the data is not JSON, with the
    // parser's error id and byte in the message. 25 means no usable image array is found: missing,
    // empty, an object, or the whole document an array. The é case checks only up to the Id, since
    // the rest of that parse error ends in a lone byte.
    const Case cases[] = {
        {"service error", [&] { service.replyWithError("busy"); }, 24, "Failed to get ws images resource."},
        {"data not JSON", [&] { service.setData("/images", "x"); }, 23,
         "Ws images resource parse failed.. Command payload <x>. Id: 101, At byte: 1, Message: "},
        {"data é, whose parse error ends in a lone byte", [&] { service.setData("/images", "\xc3\xa9"); }, 23,
         "Ws images resource parse failed.. Command payload <\xc3\xa9>. Id: 101"},
        {"no image member", [&] { service.setData("/images", nlohmann::json::object()); }, 25,
         "Images array not found in ws images."},
        {"empty image array", [&] { service.setData("/images", {{"image", nlohmann::json::array()}}); }, 25, ""},
        {"image an object", [&] { service.setData("/images", {{"image", {{"name", "hmi"}}}}); }, 25, ""},
        {"data an array", [&] { service.setData("/images", {1, 2}); }, 25, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the service before each arrangement, so one case's error reply does not carry
        // into the next.
        service.replyNormally();
        c.arrange();
        const Command_Answer answer = reboot(members);
        EXPECT_EQ(answer.status, -1);
        EXPECT_EQ(answer.detail, c.detail);
        EXPECT_EQ(answer.message.substr(0, c.messageStart.size()), c.messageStart);
        EXPECT_EQ(answer.uuid, "u-1");
    }
    // No document in this list leads to any reboot post.
    EXPECT_TRUE(service.posts().empty());
    EXPECT_TRUE(log.contains("Failed to get images resource for reboot command <WS error: "));
    EXPECT_TRUE(log.contains("Exception when trying to parse reboot command ws images <x>. Id: 101, At byte: 1"));
}
