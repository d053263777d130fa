/*
 * Checks Final_Fota_Status in two ways. First, how kindOf sorts a status document into a final
 * status, a progress step or nothing to carry. Second, over a timed sequence of events, whether a
 * kept final status is due to be sent, what each hub answer means, and what the object keeps. Each
 * row of the second table runs on a fresh object with shortened waits, on a clock starting at the
 * time point's zero value. Each row also keeps the tickets its sendings returned, so an answer can
 * be tied to an earlier sending or the latest one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cloud/final_fota_status.h"

using namespace std::chrono_literals;

namespace {

using Answer = Final_Fota_Status::Answer;
using Kind = Final_Fota_Status::Kind;

// A final success, a final failure and a progress step, as status documents; the tables reuse them
// as the texts made and the texts expected to be kept.
const std::string kSuccess = R"({"Status":"FOTA_STATUS_SUCCESS","StatusCode":0,"StatusDetailCode":2})";
const std::string kFailed = R"({"Status":"FOTA_STATUS_FAILED","StatusCode":-1,"StatusDetailCode":3})";
const std::string kProgress = R"({"Status":"FOTA_STATUS_IN_PROGRESS","StatusCode":3,"StatusDetailCode":20})";

TEST(Final_Fota_Status_Test, TheStatusDocumentTellsAFinalStatusFromAProgressStep)
{
    struct Case {
        const char* name;
        std::string status;
        Kind kind;
    };
    // In this table FINAL is expected only for the numeric codes 0 and -1. Any other code, a null,
    // textual or missing code, or valid JSON that is not an object still counts as PROGRESS. A
    // JSON null, text that does not parse and the empty string are NONE.
    const Case cases[] = {
        {"success", kSuccess, Kind::FINAL},
        {"failed", kFailed, Kind::FINAL},
        {"in progress", kProgress, Kind::PROGRESS},
        {"checking", R"({"StatusCode":2})", Kind::PROGRESS},
        {"accepted", R"({"StatusCode":1})", Kind::PROGRESS},
        {"rejected", R"({"StatusCode":-2})", Kind::PROGRESS},
        {"a new job's all-null document", R"({"Status":null,"StatusCode":null,"fotaLog":null})", Kind::PROGRESS},
        {"code as text", R"({"StatusCode":"0"})", Kind::PROGRESS},
        {"no code", R"({"Status":"FOTA_STATUS_SUCCESS"})", Kind::PROGRESS},
        {"not an object, still carried", "3", Kind::PROGRESS},
        {"null, not carried", "null", Kind::NONE},
        {"not JSON, not carried", R"({"StatusCode":0)", Kind::NONE},
        {"empty", "", Kind::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.kind, Final_Fota_Status::kindOf(c.status));
    }
}

struct Step {
    // Each event maps to one call in the loop below, except KEPT, which compares the status()
    // text. DUE and NOT_DUE both call due() and expect true or false.
    enum Event { MADE, DUE, NOT_DUE, SENDING, NOT_SENT, ANSWER, LINK_DOWN, LINK_UP, KEPT } event;
    int atMs = 0;
    std::string text = {}; // MADE: the status; KEPT: the status expected kept
    int status = 0;   // ANSWER: the hub's status code
    Answer expected{};
    int ticket = -1; // ANSWER: the n-th sending (0-based); -1 the latest
};

// Events whose time does not matter get offset 0. answer fills every field in order, so the
// expected decision and the ticket index land in their places.
Step made(const std::string& status) { return {Step::MADE, 0, status}; }
Step due(int atMs) { return {Step::DUE, atMs}; }
Step notDue(int atMs) { return {Step::NOT_DUE, atMs}; }
Step sending(int atMs) { return {Step::SENDING, atMs}; }
Step notSent(int atMs) { return {Step::NOT_SENT, atMs}; }
Step answer(int atMs, int status, Answer expected, int ticket = -1)
{
    return {Step::ANSWER, atMs, "", status, expected, ticket};
}
Step linkDown() { return {Step::LINK_DOWN}; }
Step linkUp() { return {Step::LINK_UP}; }
Step kept(const std::string& status) { return {Step::KEPT, 0, status}; }

// Turns an Answer into text so that a mismatch in EXPECT_STREQ prints readable names; a value
// outside the enumerators gives "?".
const char* name(Answer answer)
{
    switch (answer) {
    case Answer::CONFIRMED: return "CONFIRMED";
    case Answer::AGAIN_LATER: return "AGAIN_LATER";
    case Answer::AFTER_RECONNECTION: return "AFTER_RECONNECTION";
    case Answer::REFUSED: return "REFUSED";
    case Answer::IGNORED: return "IGNORED";
    }
    return "?";
}

// Waits shortened: first 1 s doubling to 4 s, silence bound 10 s, recheck 3 s.
TEST(Final_Fota_Status_Test, EventSequencesGiveTheirDecisions)
{
    struct Row {
        std::string name;
        std::vector<Step> steps;
    };
    // Worked example from these rows: a 429 answered at 0 ms is due at 1000, and a 503 answered at
    // 1000 doubles the wait to 2 s, so it is due at 3000. A sending with no answer is due again at
    // the 10 s bound, and a notSent at 0 is due again at the 3 s recheck. A new final status, or a
    // returning link, restarts the waits at 1 s, as the 2500 ms due after a sending at 1500 shows.
    const std::vector<Row> rows = {
        {"a confirmed final status is dropped",
         {made(kSuccess), due(0), sending(0), notDue(5000), answer(100, 204, Answer::CONFIRMED), kept(""),
          notDue(100000)}},
        {"a progress step is never kept", {made(kProgress), kept(""), notDue(0), notDue(100000)}},
        {"answered 408, then a reconnection: sent again until confirmed",
         {made(kSuccess), sending(0), answer(100, 408, Answer::AFTER_RECONNECTION), kept(kSuccess), notDue(100000),
          linkUp(), due(100000), sending(100000), answer(100100, 204, Answer::CONFIRMED), kept("")}},
        {"answered 408 again after the reconnection: waits for the next",
         {made(kFailed), sending(0), answer(0, 408, Answer::AFTER_RECONNECTION), linkUp(), sending(50),
          answer(60, 408, Answer::AFTER_RECONNECTION), notDue(100000), linkUp(), due(100000)}},
        {"no document while the web service is down: again after the recheck wait",
         {made(kSuccess), notSent(0), notDue(2999), due(3000), notSent(3000), notDue(5999), due(6000),
          sending(6000), answer(6100, 204, Answer::CONFIRMED)}},
        {"client refused it after the ticket was taken: again after the recheck wait",
         {made(kSuccess), sending(0), notSent(0), notDue(2999), due(3000)}},
        {"no client, then a new link: sent at once", {made(kSuccess), notSent(0), linkUp(), due(1)}},
        {"429 and 5xx wait longer each time, then confirmed",
         {made(kSuccess), sending(0), answer(0, 429, Answer::AGAIN_LATER), notDue(999), due(1000), sending(1000),
          answer(1000, 503, Answer::AGAIN_LATER), notDue(2999), due(3000), sending(3000),
          answer(3100, 204, Answer::CONFIRMED), notDue(100000)}},
        {"no answer on a live link for the bound: sent again; the latest sending decides",
         {made(kSuccess), sending(0), notDue(9999), due(10000), sending(10000),
          answer(10100, 204, Answer::IGNORED, 0), kept(kSuccess), answer(10200, 204, Answer::CONFIRMED, 1)}},
        {"an earlier sending's 408 after a resend on a live link is ignored",
         {made(kSuccess), sending(0), sending(10000), answer(10100, 408, Answer::IGNORED, 0), notDue(10101),
          answer(10200, 204, Answer::CONFIRMED, 1)}},
        {"another 4xx drops it", {made(kFailed), sending(0), answer(10, 400, Answer::REFUSED), kept(""), notDue(100000)}},
        {"a newer job's progress step replaces a waiting final status",
         {made(kSuccess), sending(0), answer(0, 429, Answer::AGAIN_LATER), made(kProgress), kept(""),
          notDue(100000), answer(100, 204, Answer::IGNORED, 0)}},
        {"a newer job's final status replaces the older; the older's answer is ignored",
         {made(kSuccess), sending(0), made(kFailed), kept(kFailed), due(0), answer(10, 204, Answer::IGNORED, 0),
          kept(kFailed), sending(20), answer(30, 204, Answer::CONFIRMED, 1)}},
        {"a newer final status starts from the first wait",
         {made(kSuccess), sending(0), answer(0, 429, Answer::AGAIN_LATER), sending(1000),
          answer(1000, 429, Answer::AGAIN_LATER), made(kFailed), sending(1500),
          answer(1500, 429, Answer::AGAIN_LATER), notDue(2499), due(2500)}},
        {"a text no report carries changes nothing",
         {made(kSuccess), sending(0), made("{x"), made("null"), kept(kSuccess),
          answer(10, 204, Answer::CONFIRMED)}},
        {"link down while in flight: waits for the link; its 408 after is ignored",
         {made(kSuccess), sending(0), linkDown(), answer(10, 408, Answer::IGNORED), notDue(100000), linkUp(),
          due(100000)}},
        {"a new link after a refusal sends at once and waits from the first wait again",
         {made(kSuccess), sending(0), answer(0, 429, Answer::AGAIN_LATER), sending(1000),
          answer(1000, 429, Answer::AGAIN_LATER), linkDown(), linkUp(), due(1500), sending(1500),
          answer(1500, 429, Answer::AGAIN_LATER), notDue(2499), due(2500)}},
        {"made while the link is down: nothing goes until it returns",
         {linkDown(), made(kSuccess), notDue(0), notDue(100000), linkUp(), due(100000)}},
        {"silent while the link is down: nothing more is queued for it",
         {made(kSuccess), sending(0), linkDown(), notDue(10000), notDue(100000), linkUp(), due(100000),
          sending(100000), answer(100100, 204, Answer::CONFIRMED)}},
        {"a link on a live link cuts no wait short",
         {made(kSuccess), sending(0), linkUp(), notDue(9999), answer(0, 429, Answer::AGAIN_LATER), linkUp(),
          notDue(999), due(1000)}},
        {"nothing kept: link events, answers and failures do nothing",
         {linkUp(), linkDown(), notDue(0), notSent(0), notDue(100000), answer(0, 204, Answer::IGNORED),
          kept("")}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh object per row, so no row's kept status or wait carries into the next.
        Final_Fota_Status pending(1s, 4s, 10s, 3s);
        // Every step's time is this value-initialized time point plus the step's offset in
        // milliseconds, so the rows need no real clock.
        const Final_Fota_Status::Clock::time_point start{};
        // Tickets are kept in the order sending returned them; an ANSWER step picks one by its
        // 0-based position.
        std::vector<Final_Fota_Status::Ticket> tickets;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const auto now = start + std::chrono::milliseconds(step.atMs);
            switch (step.event) {
            case Step::MADE: pending.made(step.text); break;
            case Step::DUE: EXPECT_TRUE(pending.due(now)); break;
            case Step::NOT_DUE: EXPECT_FALSE(pending.due(now)); break;
            case Step::SENDING: tickets.push_back(pending.sending(now)); break;
            // notSent reports that no document went out at this time. The rows expect the next due
            // after the recheck wait, or at once after a new link.
            case Step::NOT_SENT: pending.notSent(now); break;
            case Step::ANSWER: {
                // A ticket index picks that sending through at(), which throws if the row names a
                // sending that never happened. Without an index the latest sending is used, and
                // with no sending yet a default-constructed Ticket is answered, as in the row
                // where nothing is kept.
                const Final_Fota_Status::Ticket ticket =
                    step.ticket >= 0 ? tickets.at(step.ticket)
                                     : (tickets.empty() ? Final_Fota_Status::Ticket() : tickets.back());
                // Names are compared rather than enumerators, so a failure shows both answers as
                // text.
                EXPECT_STREQ(name(step.expected), name(pending.answered(ticket, step.status, now)));
                break;
            }
            case Step::LINK_DOWN: pending.linkDown(); break;
            case Step::LINK_UP: pending.linkUp(); break;
            // KEPT with an empty text checks that status() is empty. The rows expect this after a
            // confirmation, a refusal, a progress step, or when nothing was ever made.
            case Step::KEPT: EXPECT_EQ(step.text, pending.status()); break;
            }
        }
    }
}

} // namespace
