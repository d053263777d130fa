/*
 * Tests Publish_Report_Interactor, which hands each report to a cloud publisher and keeps an
 * outstanding list of message ids whose status is set by confirmations arriving through update().
 * Right after a successful publish an id reads -1; a confirmation stores its result; remove drops
 * the entry, after which the id reads -99 like one never tracked. Confirmations may come from
 * another thread, even before publish returns, and each id is settled independently of where it
 * sorts among the others.
 */
#include <gtest/gtest.h>

#include <regex>
#include <syslog.h>
#include <thread>

#include "app/factories.h"
#include "app/publish_report_interactor.h"
#include "tests/app/fake_file_put.h"
#include "tests/support/log_capture.h"

namespace {

// Delivers a confirmation the way the cloud's callback does: an (id, result) pair wrapped in an
// Observer_Argument, with no observable.
void confirm(Publish_Report_Interactor& publisher, const std::string& id, int result)
{
    Observer_Argument argument;
    argument.set(Send_Confirmation(id, result));
    publisher.update(nullptr, &argument);
}

class PublishReportInteractor : public ::testing::Test {
protected:
    Log_Capture capture;
    Fake_File_Put cloud;
    Publish_Report_Interactor publisher{&cloud};
};

} // namespace

TEST_F(PublishReportInteractor, EmptyIdGetsANewUuidThatIsTracked)
{
    std::string id;
    ASSERT_EQ(publisher.publish("version=v2&compressed=false&type=recorded", "{}", id), 0);
    // An empty id is replaced by a lowercase 8-4-4-4-12 hex UUID written back into the caller's
    // string, and that same id is sent with the message.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}")));
    ASSERT_EQ(cloud.messages.size(), 1u);
    EXPECT_EQ(cloud.messages[0].properties, "version=v2&compressed=false&type=recorded");
    EXPECT_EQ(cloud.messages[0].payload, "{}");
    EXPECT_EQ(cloud.messages[0].messageId, id);
    EXPECT_EQ(publisher.getStatus(id), -1);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Storing message <" + id + "> to outstanding list."));

    std::string other;
    publisher.publish("p", "{}", other);
    EXPECT_NE(other, id);
}

TEST_F(PublishReportInteractor, RepublishingAnOutstandingIdKeepsItsStatus)
{
    std::string id = "operational";
    publisher.publish("p", "a", id);
    confirm(publisher, id, 2);
    // The second publish still reaches the cloud, but the entry keeps the confirmed 2 instead of
    // going back to -1.
    EXPECT_EQ(publisher.publish("p", "b", id), 0);
    EXPECT_EQ(publisher.getStatus(id), 2);
    EXPECT_EQ(cloud.messages.size(), 2u);
}

TEST_F(PublishReportInteractor, RefusedPublishTracksNothing)
{
    cloud.result = 7;
    std::string id = "forced";
    // A nonzero result from the cloud is returned unchanged and no entry is created.
    EXPECT_EQ(publisher.publish("p", "x", id), 7);
    EXPECT_EQ(publisher.getStatus(id), -99);
    EXPECT_FALSE(capture.contains("Storing message"));

    // A refusal for an id that is already outstanding leaves that entry alone.
    cloud.result = 0;
    publisher.publish("p", "x", id);
    cloud.result = 7;
    EXPECT_EQ(publisher.publish("p", "y", id), 7);
    EXPECT_EQ(publisher.getStatus(id), -1);
}

TEST_F(PublishReportInteractor, ConfirmationArrivingBeforePublishReturnsIsKept)
{
    // The cloud's callback thread may confirm while publish is still running.
    cloud.onPublish = [this](const std::string& id) {
        // The thread is joined inside the hook, so the confirmation is processed before publish
        // returns; the expected status 0 requires that publish not reset the entry afterwards.
        std::thread callback([this, id] { confirm(publisher, id, 0); });
        callback.join();
    };
    std::string id = "operational";
    ASSERT_EQ(publisher.publish("p", "x", id), 0);
    EXPECT_EQ(publisher.getStatus(id), 0);
}

TEST_F(PublishReportInteractor, EachIdIsSettledOnItsOwn)
{
    // "operational" sorts after the uuid, "0..." before it: lookups must not
    // depend on where an id stands in the map.
    for (const std::string forced : {"0a2b-request", "zz-request"}) {
        SCOPED_TRACE(forced);
        Publish_Report_Interactor tracker(&cloud);
        std::string operational = "operational";
        std::string request = forced;
        tracker.publish("p", "a", operational);
        tracker.publish("p", "b", request);

        confirm(tracker, request, 3);
        EXPECT_EQ(tracker.getStatus(request), 3);
        EXPECT_EQ(tracker.getStatus(operational), -1);
        confirm(tracker, operational, 0);
        EXPECT_EQ(tracker.getStatus(operational), 0);
        EXPECT_EQ(tracker.remove(operational), 0);
        EXPECT_EQ(tracker.getStatus(operational), -99);
        EXPECT_EQ(tracker.getStatus(request), 3);
    }
    // The log text has two spaces before "status" and is matched as it stands.
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Updated message <zz-request>  status <3>"));
}

TEST_F(PublishReportInteractor, RemovalAndLateConfirmations)
{
    std::string id = "operational";
    publisher.publish("p", "a", id);
    EXPECT_EQ(publisher.remove(id), 0);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Removing message <operational>"));
    EXPECT_EQ(publisher.remove(id), -99);
    EXPECT_TRUE(capture.has(LOG_DEBUG, "Message <operational> not found, can't delete."));

    capture.clear();
    confirm(publisher, id, 0); // already removed: ignored, silently
    EXPECT_EQ(publisher.getStatus(id), -99);
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(PublishReportInteractor, ConfirmationThatIsNotAnIdResultPairIsRefused)
{
    std::string id = "operational";
    publisher.publish("p", "a", id);

    Observer_Argument wrongType;
    wrongType.set(std::string("operational"));
    publisher.update(nullptr, &wrongType);
    publisher.update(nullptr, nullptr);

    // The expected text is taken from std::bad_any_cast itself, so the test does not depend on the
    // library's wording; both the string argument and the null argument are refused, and the entry
    // stays at -1.
    const std::string what = std::bad_any_cast().what();
    EXPECT_TRUE(capture.has(LOG_ERR, "Failed to get values from observable publisher <" + what + ">"));
    EXPECT_EQ(publisher.getStatus(id), -1);
}

TEST(PublishReportFactory, PublishesThroughTheCloudObjectGiven)
{
    Fake_File_Put cloud;
    // The factory returns the interactor by value, built over the cloud object passed in.
    Publish_Report_Interactor publisher = buildPublishReportInteractor(cloud, Device_Identity("neloApp"));
    std::string id = "operational";
    EXPECT_EQ(publisher.publish("p", "x", id), 0);
    EXPECT_EQ(cloud.messages.size(), 1u);
}
