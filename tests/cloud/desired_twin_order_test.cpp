/*
 * Replays sequences of events against Desired_Twin_Order and compares what each step comes to with
 * the expected text. Player stands in for the cloud object: it turns each Verdict into a word,
 * carries out what the decision calls for, and feeds the outcome back to the order. That means
 * asking for the twin, reporting the status again, or applying through a web service that is up,
 * down or cut. Step builders pair a labelled event with its expected text, and rows chain them
 * from a fresh Player. Resend time lives in Player::now and moves only when resendAfter says, so
 * resend timing needs no real clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cloud/desired_twin_order.h"
#include "tests/cloud/status_resend_names.h"

namespace {

// Plays the cloud object around the order: a document judged APPLY is
// written as the web service allows ("up", "down": not answering before the
// writes, "cut": answering, then dropping the writes), and each step tells
// what came of it in a word or two.
struct Player {
    // A fresh order per Player, so no decision carries over from one row to the next.
    Desired_Twin_Order order;
    std::string service = "up";
    std::string fota; // the "fota" object of the documents from now on
    // Starts at the clock's epoch and only resendAfter advances it.
    Status_Resend::Clock::time_point now{};
    Status_Resend::Attempt attempt = 0; // of the last report of the applied status

    // statusSent gives the attempt number of this report. answer() later passes it back with the
    // applied serial, so the order can match the hub's answer to the newest report.
    void report() { attempt = order.statusSent(now); }

    // For example, the verdict for full(2, -1) after a reconnect reads "APPLY restarted", and a
    // twin older than a waiting patch reads "ASK_TWIN stale".
    std::string act(const Desired_Twin_Order::Verdict& verdict, int version, bool fullTwin)
    {
        std::string said = name(verdict.decision);
        if (verdict.versionsRestarted) {
            said += " restarted";
        }
        if (verdict.stale) {
            said += " stale";
        }
        // The twin is asked for only when the order still wants one, so a row can show ASK_TWIN
        // without a second request being counted as out.
        if (verdict.decision == Desired_Twin_Order::Decision::ASK_TWIN && order.twinWanted()) {
            order.twinAsked();
        }
        if (verdict.decision == Desired_Twin_Order::Decision::REPORT_AGAIN) {
            report();
        }
        if (verdict.decision != Desired_Twin_Order::Decision::APPLY) {
            return said;
        }
        // The down service leaves the version waiting, which later rows read back through waits().
        if (service == "down") {
            order.serviceUnanswered(version);
            return said + " unanswered";
        }
        // A cut write records the job name "job <version>" with the current fota object.
        // startedFotaAnswer can hand that job back later.
        if (service == "cut") {
            order.writesCut(version, "job " + std::to_string(version), fota);
            return said + " cut";
        }
        // Only a successful apply stores "status <version>" and reports it, which produces the
        // attempt that answer() refers to.
        order.applied(version, fullTwin, "status " + std::to_string(version));
        report();
        return said;
    }

    // Every enumerator has a case; "?" is reached only for a value outside them.
    static std::string name(Desired_Twin_Order::Decision decision)
    {
        using Decision = Desired_Twin_Order::Decision;
        switch (decision) {
        case Decision::APPLY: return "APPLY";
        case Decision::WAIT: return "WAIT";
        case Decision::ASK_TWIN: return "ASK_TWIN";
        case Decision::REPORT_AGAIN: return "REPORT_AGAIN";
        case Decision::REPORT_NOTHING: return "REPORT_NOTHING";
        case Decision::IGNORE: return "IGNORE";
        }
        return "?";
    }
};

// One event and what it is expected to come to ("" for an event that decides nothing).
struct Step {
    std::string what;
    std::function<std::string(Player&)> event;
    std::string expected;
};

// Hub names matter: a version applied or a job recorded at one hub does not count at another.
Step connect(const std::string& hub = "hub-a")
{
    return {"connect " + hub, [hub](Player& p) { p.order.connected(hub); return std::string(); }, ""};
}
Step linkReturns()
{
    return {"link returns", [](Player& p) { p.order.linkReturned(); return std::string(); }, ""};
}
Step patch(int version, const std::string& expected)
{
    return {"patch " + std::to_string(version),
            [version](Player& p) { return p.act(p.order.patch(version), version, false); }, expected};
}
// A full twin pushed by the hub, or the answer to a twin request.
Step full(int version, int reported, const std::string& expected)
{
    return {"full twin " + std::to_string(version) + "/" + std::to_string(reported),
            [version, reported](Player& p) {
                // The outstanding request is marked ended before the twin is judged.
                p.order.twinRequestEnded();
                return p.act(p.order.fullTwin(version, reported), version, true);
            },
            expected};
}
// The full twin the client fetched itself after its link returned.
Step clientFull(int version, int reported, const std::string& expected)
{
    return {"client's full twin " + std::to_string(version) + "/" + std::to_string(reported),
            [version, reported](Player& p) {
                // Ends the client's own twin instead of a requested one. In "a waiting document's
                // request that crossed a link drop", the twin asked for earlier still counts as
                // out and later arrives stale.
                p.order.clientTwinEnded();
                return p.act(p.order.fullTwin(version, reported), version, true);
            },
            expected};
}
// The answer to a twin request without desired section (or version): the
// version whose wait it ends.
Step fullWithoutDesired(int ended)
{
    return {"full twin without desired",
            [](Player& p) {
                p.order.twinRequestEnded();
                // The result is the version whose wait the empty twin ends, compared as text, for
                // example "7".
                return std::to_string(p.order.fullTwinWithoutDesired());
            },
            std::to_string(ended)};
}
Step fotaObject(const std::string& fota)
{
    return {"fota object " + fota, [fota](Player& p) { p.fota = fota; return std::string(); }, ""};
}
Step service(const std::string& state)
{
    return {"web service " + state, [state](Player& p) { p.service = state; return std::string(); }, ""};
}
// The main loop's retry: asks for the full twin when one is wanted.
Step retry(const std::string& expected)
{
    return {"retry",
            [](Player& p) {
                if (!p.order.twinWanted()) {
                    return std::string("nothing");
                }
                // Marking the request as asked makes the next retry give "nothing" until a twin or
                // a refusal ends it.
                p.order.twinAsked();
                return std::string("ask");
            },
            expected};
}
Step twinRefused()
{
    return {"twin request refused", [](Player& p) { p.order.twinRequestEnded(); return std::string(); }, ""};
}
// The hub's answer to the last report of the document applied last.
Step answer(int status, const std::string& expected)
{
    return {"status answered " + std::to_string(status),
            [status](Player& p) {
                // The rows give 204 as CONFIRMED, 429 and 503 as AGAIN_LATER, and 400 and 408 as
                // ENDED.
                return std::string(
                    statusResendAnswerName(p.order.statusAnswered(p.order.appliedSerial(), p.attempt, status, p.now)));
            },
            expected};
}
Step linkDrops()
{
    return {"link drops", [](Player& p) { p.order.linkDropped(); return std::string(); }, ""};
}
// Time passes; then the main loop's resend sends the applied status when due.
Step resendAfter(int seconds, const std::string& expected)
{
    return {"resend after " + std::to_string(seconds) + " s",
            [seconds](Player& p) {
                // Time moves before the check. After a 429, 4 s gives nothing and 1 s more gives a
                // send, so the resend fell due at 5 s. After the following 503, it fell due at 10
                // s.
                p.now += std::chrono::seconds(seconds);
                if (!p.order.resendDue(p.now)) {
                    return std::string("nothing");
                }
                // A due resend is a new report with a new attempt number, so a late answer to the
                // previous attempt no longer matches.
                p.report();
                return std::string("send");
            },
            expected};
}
Step statusNotTaken()
{
    return {"status not taken", [](Player& p) { p.order.statusNotTaken(); return std::string(); }, ""};
}
Step waits(int version)
{
    return {"waits", [](Player& p) { return std::to_string(p.order.waitingVersion()); }, std::to_string(version)};
}
Step applied(int version)
{
    // With nothing applied, the expected text is "-1 " with an empty status, so a document whose
    // writes were cut leaves no applied status behind.
    return {"applied", [](Player& p) { return std::to_string(p.order.appliedVersion()) + " " + p.order.appliedStatus(); },
            version < 0 ? "-1 " : std::to_string(version) + " status " + std::to_string(version)};
}
Step jobStarted(int version, bool started)
{
    // The job comes back only for the same version, fota object and hub it was recorded with;
    // otherwise the answer is empty.
    return {"job started for " + std::to_string(version),
            [version](Player& p) { return p.order.startedFotaAnswer(version, p.fota); },
            started ? "job " + std::to_string(version) : ""};
}

struct Row {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(Desired_Twin_Order_Test, EachOrderOfEventsComesToItsDecisions)
{
    // Connected, the connection's full twin showing version 6 reported.
    const std::vector<Step> settled = {connect(), full(6, 6, "IGNORE")};
    // The same with the client's first link up before that twin, as the hub reports it.
    const std::vector<Step> settledOnLink = {connect(), linkReturns(), full(6, 6, "IGNORE")};
    // start is taken by value, so each row extends its own copy of settled or settledOnLink.
    const auto after = [](std::vector<Step> start, const std::vector<Step>& more) {
        start.insert(start.end(), more.begin(), more.end());
        return start;
    };
    // The row "version applied at another hub does not count" shows the hub rule. After connecting
    // to hub-b, the same version 7 is applied again from that hub's twin.
    const Row rows[] = {
        // A patch before the connection's full twin waits for it.
        {"patch, then the connection's twin of the same version",
         {connect(), patch(7, "WAIT"), waits(7), full(7, 5, "APPLY"), waits(-1), applied(7)}},
        {"patch, then the connection's twin of a newer version",
         {connect(), patch(7, "WAIT"), full(8, 5, "APPLY"), waits(-1), applied(8)}},
        {"patch, then a connection's twin older than it: asked again, then applied",
         {connect(), patch(7, "WAIT"), full(6, 5, "ASK_TWIN stale"), applied(-1), waits(7), full(7, 5, "APPLY"),
          applied(7), waits(-1)}},
        {"stale twins in a row: asked again once, then left to the retry",
         {connect(), patch(7, "WAIT"), full(6, 5, "ASK_TWIN stale"), full(6, 5, "WAIT stale"), retry("ask"),
          full(7, 5, "APPLY")}},
        {"patch after the link returns waits for the twin it asks for",
         after(settled, {linkReturns(), patch(7, "WAIT"), full(7, 6, "APPLY"), applied(7)})},
        {"connection's twin refused: patches wait and the retry asks",
         {connect(), twinRefused(), patch(7, "WAIT"), retry("ask"), retry("nothing"), full(7, 5, "APPLY")}},
        // Patches on a settled connection.
        {"patch applied, then a lagging full twin: its status again until confirmed",
         after(settled, {patch(7, "APPLY"), full(7, 6, "REPORT_AGAIN"), answer(204, "CONFIRMED"), full(7, 6, "REPORT_NOTHING"),
                         full(7, 7, "IGNORE"), patch(7, "REPORT_NOTHING")})},
        {"status refused by the hub is not confirmed",
         after(settled, {patch(7, "APPLY"), answer(400, "ENDED"), full(7, 6, "REPORT_AGAIN")})},
        {"status that never left: the version waits for the twin",
         after(settled, {patch(7, "APPLY"), statusNotTaken(), waits(7), retry("ask"), full(7, 6, "REPORT_AGAIN"),
                         waits(-1), retry("nothing")})},
        {"version applied at another hub does not count",
         after(settled, {patch(7, "APPLY"), connect("hub-b"), full(7, 6, "APPLY")})},
        // The web service.
        {"web service down: the patch waits, later patches too, the twin applies both",
         after(settled, {service("down"), patch(7, "APPLY unanswered"), waits(7), service("up"),
                         patch(8, "ASK_TWIN"), waits(8), retry("nothing"), full(8, 6, "APPLY"), waits(-1)})},
        {"a twin asked for a waiting document, older than a patch since",
         after(settled, {service("down"), patch(7, "APPLY unanswered"), service("up"), retry("ask"),
                         patch(8, "WAIT"), full(7, 6, "ASK_TWIN stale"), full(8, 6, "APPLY"), applied(8)})},
        {"writes cut mid-document: not applied, applied again from the twin, its job kept",
         after(settled, {service("cut"), patch(7, "APPLY cut"), applied(-1), waits(7), jobStarted(7, true),
                         service("up"), retry("ask"), full(7, 6, "APPLY"), applied(7), jobStarted(7, false)})},
        // The hub's answers to the applied status.
        {"status refused for now: sent again after growing waits until the hub takes it",
         after(settled, {patch(7, "APPLY"), answer(429, "AGAIN_LATER"), resendAfter(4, "nothing"),
                         resendAfter(1, "send"), answer(503, "AGAIN_LATER"), resendAfter(9, "nothing"),
                         resendAfter(1, "send"), answer(204, "CONFIRMED"), resendAfter(3600, "nothing"),
                         full(7, 6, "REPORT_NOTHING")})},
        {"status left unanswered on a live link: sent again",
         after(settled, {patch(7, "APPLY"), resendAfter(59, "nothing"), resendAfter(1, "send"),
                         answer(204, "CONFIRMED")})},
        {"status refused for good: not sent again, the next full twin reports it",
         after(settled, {patch(7, "APPLY"), answer(429, "AGAIN_LATER"), resendAfter(5, "send"),
                         answer(400, "ENDED"), resendAfter(3600, "nothing"), full(7, 6, "REPORT_AGAIN")})},
        {"no answer, then the link drops: the full twin on its return decides",
         after(settled, {patch(7, "APPLY"), answer(408, "ENDED"), linkDrops(), resendAfter(3600, "nothing"),
                         linkReturns(), full(7, 6, "REPORT_AGAIN"), answer(204, "CONFIRMED")})},
        {"refused for now, then the link drops",
         after(settled, {patch(7, "APPLY"), answer(429, "AGAIN_LATER"), linkDrops(), resendAfter(3600, "nothing")})},
        {"a newer document's status replaces the one waiting",
         after(settled, {patch(7, "APPLY"), answer(429, "AGAIN_LATER"), patch(8, "APPLY"), answer(204, "CONFIRMED"),
                         resendAfter(3600, "nothing")})},
        // Versions that start again.
        {"twin made again: its lower versions apply",
         {connect(), full(56, -1, "APPLY"), patch(57, "APPLY"), answer(204, "CONFIRMED"), connect(),
          full(2, -1, "APPLY restarted"), patch(3, "APPLY"), applied(3)}},
        {"full twin behind its own reported version after a restart",
         {connect(), full(56, -1, "APPLY"), patch(57, "APPLY"), connect(), full(2, 3, "IGNORE restarted"),
          applied(-1)}},
        {"lower twin after a newer patch since it was asked is stale, not a restart",
         {connect(), full(56, -1, "APPLY"), patch(57, "APPLY"), linkReturns(), patch(58, "WAIT"),
          full(2, -1, "ASK_TWIN stale"), applied(57), full(58, 56, "APPLY")}},
        {"document that waited for the service, then a twin made again across a link drop",
         after(settled, {service("down"), patch(58, "APPLY unanswered"), service("up"), retry("ask"), linkDrops(),
                         linkReturns(), full(1, -1, "APPLY restarted"), waits(-1), applied(1)})},
        // Only the first full twin since (re)connecting may show versions made anew.
        {"lower patch on a settled connection: inferior, never a twin made again",
         {connect(), full(56, -1, "APPLY"), patch(57, "APPLY"), patch(2, "IGNORE"), applied(57)}},
        {"patch applied, then a lower one delivered late: inferior",
         after(settled, {patch(8, "APPLY"), patch(7, "IGNORE"), applied(8), waits(-1), retry("nothing")})},
        {"lower patch while a document waits for the web service: the waiting one is kept",
         after(settled, {service("down"), patch(8, "APPLY unanswered"), service("up"), patch(7, "IGNORE"),
                         patch(8, "IGNORE"), waits(8), retry("ask"), full(8, 6, "APPLY"), applied(8), waits(-1)})},
        {"full twin below what waits, not the first since connecting: inferior, the version keeps waiting",
         {connect(), service("down"), full(8, 6, "APPLY unanswered"), service("up"), retry("ask"),
          full(5, 4, "IGNORE"), waits(8), retry("ask"), full(8, 6, "APPLY"), applied(8)}},
        // Twins read before a patch, answered after another full twin was processed.
        {"the connection's twin counts as out: the retry asks no second one; a late twin is stale",
         {connect(), linkReturns(), patch(7, "WAIT"), retry("nothing"), full(7, 5, "APPLY"), patch(8, "APPLY"),
          full(7, 5, "IGNORE stale"), applied(8)}},
        {"a waiting document's request that crossed a link drop answers after the client's twin",
         after(settledOnLink, {service("down"), patch(7, "APPLY unanswered"), service("up"), retry("ask"),
                               linkDrops(), linkReturns(), retry("nothing"), clientFull(7, 6, "APPLY"),
                               patch(8, "APPLY"), full(7, 6, "IGNORE stale"), applied(8), waits(-1),
                               retry("nothing")})},
        {"the client's own twin after a return counts as out until it comes",
         after(settledOnLink, {service("down"), patch(7, "APPLY unanswered"), service("up"), linkDrops(),
                               linkReturns(), retry("nothing"), patch(8, "WAIT"), clientFull(7, 6, "ASK_TWIN stale"),
                               full(8, 6, "APPLY"), applied(8)})},
        {"no own twin on a client's first link",
         after(settledOnLink, {service("down"), patch(7, "APPLY unanswered"), service("up"), retry("ask")})},
        // Full twins with nothing to apply.
        {"twin asked for a waiting document, without desired section or version: the wait ends",
         after(settled, {service("down"), patch(7, "APPLY unanswered"), service("up"), retry("ask"),
                         fullWithoutDesired(7), waits(-1), retry("nothing"), patch(8, "APPLY"), applied(8)})},
        {"connection's twin without desired section ends the wait of a patch before it",
         {connect(), patch(7, "WAIT"), fullWithoutDesired(7), retry("nothing"), patch(8, "APPLY")}},
        // The firmware job of a document whose writes were cut.
        {"a job started before the writes were cut counts only for that document at that hub",
         after(settled, {fotaObject("a"), service("cut"), patch(7, "APPLY cut"), jobStarted(7, true),
                         fotaObject("b"), jobStarted(7, false), fotaObject("a"), connect("hub-b"),
                         jobStarted(7, false), connect("hub-a"), jobStarted(7, true)})},
        {"moved to another hub whose twin has the same version: its own job",
         after(settled, {fotaObject("a"), service("cut"), patch(7, "APPLY cut"), connect("hub-b"),
                         fotaObject("b"), service("up"), jobStarted(7, false), full(7, 6, "APPLY"), applied(7),
                         connect("hub-a"), fotaObject("a"), jobStarted(7, true)})},
    };
    // A fresh Player per row. A failing step is reported with its index and label next to the row
    // name.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Player player;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            EXPECT_EQ(step.event(player), step.expected) << "step " << i << ": " << step.what;
        }
    }
}
