#include <gtest/gtest.h>

#include <syslog.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/report_size_fit.h"
#include "tests/support/log_capture.h"

using nlohmann::json;

namespace {

// An event of about 120 bytes as text.
json event(int n, int padding = 60)
{
    return {{"UUID", "ev-" + std::to_string(n)}, {"IsActive", false}, {"Name", std::string(padding, 'a' + n % 26)}};
}

json report(const json& events)
{
    return {{"Serial#", "SN-1"}, {"RecordedEvents", events}};
}

json eventsOf(const std::string& text)
{
    return json::parse(text)["RecordedEvents"];
}

// Uncompressed reports whose message is their text plus a fixed overhead.
struct Fit_Case {
    explicit Fit_Case(const json& generatedEvents) : Fit_Case(generatedEvents, generatedEvents) {}
    Fit_Case(const json& generatedEvents, const json& readyEvents)
    {
        generated.setData(report(generatedEvents).dump());
        ready = report(readyEvents).dump();
        outgoing.setData(ready);
    }

    Report_Size_Fit::Outcome fit(std::size_t limit)
    {
        const Report_Size_Fit fitter(limit, [this](const std::string& payload) {
            weighed.push_back(payload.size() + kOverhead);
            return payload.size() + kOverhead;
        });
        return fitter.fit(generated, ready, outgoing, "");
    }

    static constexpr std::size_t kOverhead = 50;
    Report_Document generated;
    std::string ready;
    Report_Document outgoing;
    std::vector<std::size_t> weighed;
};

json firstEvents(int count, int padding = 60)
{
    json events = json::array();
    for (int n = 0; n < count; ++n) {
        events.push_back(event(n, padding));
    }
    return events;
}

} // namespace

// A report within the limit, or one whose size is not the events' doing,
// goes as it is, with nothing logged.
TEST(ReportSizeFit, ReportsThatCannotOrNeedNotBeCutStayAsTheyAre)
{
    struct Row {
        const char* name;
        std::string generated;
        std::size_t limit;
    };
    const std::string big = report(firstEvents(40)).dump();
    json bulky = report(firstEvents(3));
    bulky["Other"] = std::string(5000, 'x');
    const std::vector<Row> rows = {
        {"within the limit", big, big.size() + Fit_Case::kOverhead},
        {"parts other than the events too large", bulky.dump(), 2000},
        {"no event list", json{{"Serial#", std::string(5000, 'x')}}.dump(), 2000},
        {"not JSON", "{\"RecordedEvents\":[" + std::string(5000, 'x'), 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Log_Capture capture;
        Report_Document generated;
        generated.setData(row.generated);
        Report_Document outgoing = generated;
        const Report_Size_Fit fitter(row.limit, [](const std::string& payload) {
            return payload.size() + Fit_Case::kOverhead;
        });
        const Report_Size_Fit::Outcome outcome = fitter.fit(generated, row.generated, outgoing, "");
        EXPECT_FALSE(outcome.cut);
        EXPECT_EQ(generated.getData(), row.generated);
        EXPECT_EQ(outgoing.getData(), row.generated);
        EXPECT_TRUE(capture.messagesStartingWith(LOG_INFO, "Report cut").empty());
    }
}

// Over the limit: the oldest events that fit, the same ones in the report as
// generated, and about as many as fit (not one at a time).
TEST(ReportSizeFit, TooLargeReportCarriesTheOldestEventsThatFit)
{
    Log_Capture capture;
    const json events = firstEvents(100);
    Fit_Case fit(events);
    const std::size_t limit = 3000;
    const Report_Size_Fit::Outcome outcome = fit.fit(limit);

    ASSERT_TRUE(outcome.cut);
    EXPECT_LE(fit.outgoing.data().size() + Fit_Case::kOverhead, limit);
    const json carried = eventsOf(fit.outgoing.data());
    ASSERT_EQ(carried.size(), outcome.carried);
    EXPECT_EQ(outcome.waiting, events.size() - outcome.carried);
    for (std::size_t i = 0; i < carried.size(); ++i) {
        EXPECT_EQ(carried[i], events[i]);
    }
    EXPECT_EQ(eventsOf(fit.generated.data()), carried);
    EXPECT_EQ(json::parse(fit.generated.data())["Serial#"], "SN-1");

    // The largest number of oldest events that fits, counted out.
    std::size_t most = 0;
    while (report(firstEvents(static_cast<int>(most) + 1)).dump().size() + Fit_Case::kOverhead <= limit) {
        ++most;
    }
    EXPECT_GE(outcome.carried * 10, most * 8);
    EXPECT_LE(fit.weighed.size(), 6u);
    EXPECT_TRUE(capture.has(LOG_INFO, "Report cut to the hub's message limit: it carries <" +
                                          std::to_string(outcome.carried) + "> events, <" +
                                          std::to_string(outcome.waiting) + "> wait for the next."));
}

// Events that mediation dropped from what goes out stay in the report as
// generated when they lie among the carried ones, so delivery removes them.
TEST(ReportSizeFit, MediatedEventsAmongTheCarriedStayInTheGeneratedReport)
{
    const json generated = firstEvents(60);
    json ready = json::array();
    for (std::size_t i = 0; i < generated.size(); ++i) {
        if (i % 3 != 1) {
            ready.push_back(generated[i]);
        }
    }
    Fit_Case fit(generated, ready);
    const Report_Size_Fit::Outcome outcome = fit.fit(2500);

    ASSERT_TRUE(outcome.cut);
    EXPECT_LE(fit.outgoing.data().size() + Fit_Case::kOverhead, 2500u);
    const json carriedGenerated = eventsOf(fit.generated.data());
    ASSERT_EQ(carriedGenerated.size(), outcome.carried);
    json expectedOut = json::array();
    for (std::size_t i = 0; i < outcome.carried; ++i) {
        EXPECT_EQ(carriedGenerated[i], generated[i]);
        if (i % 3 != 1) {
            expectedOut.push_back(generated[i]);
        }
    }
    EXPECT_EQ(eventsOf(fit.outgoing.data()), expectedOut);
    EXPECT_EQ(outcome.waiting, generated.size() - outcome.carried);
}

// An event too large for any message is logged and left out wherever it
// stands, and the others still go; it does not count as waiting.
TEST(ReportSizeFit, EventTooLargeAloneIsLeftOut)
{
    for (const std::size_t position : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(position);
        Log_Capture capture;
        json events = firstEvents(8);
        events[position] = event(99, 4000);
        json remaining = events;
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(position));

        Fit_Case fit(events);
        Report_Size_Fit::Outcome outcome = fit.fit(2000);
        // Ahead of the large event the report may stop short; the next one
        // starts with it and leaves it out.
        if (position > 0) {
            ASSERT_TRUE(outcome.cut);
            EXPECT_EQ(outcome.carried, position);
            json rest = events;
            rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(position));
            fit = Fit_Case(rest);
            outcome = fit.fit(2000);
            remaining.erase(remaining.begin(), remaining.begin() + static_cast<std::ptrdiff_t>(position));
        }
        ASSERT_TRUE(outcome.cut);
        EXPECT_EQ(eventsOf(fit.outgoing.data()), remaining);
        EXPECT_EQ(eventsOf(fit.generated.data()), remaining);
        EXPECT_EQ(outcome.waiting, 0u);
        const auto errors = capture.messagesStartingWith(LOG_ERR, "Recorded event <ev-99> of 4");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("left out of reports: alone it makes a message of "), std::string::npos);
        EXPECT_NE(errors[0].find("the hub takes 2000 at most."), std::string::npos);
    }
}
