/*
 * Checks Status_Resend, the schedule that decides when a status must be sent to the hub again.
 * Each row of event sequences runs on a fresh schedule with shortened waits. Sends record an
 * attempt, answers to a chosen attempt are judged into a decision, a dropped link ends what is
 * pending, and due() is polled at given times. A second test runs the default schedule through ten
 * refusals in a row and checks the waits it sets and the default no-answer bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cloud/status_resend.h"
#include "tests/cloud/status_resend_names.h"

using namespace std::chrono_literals;

namespace {

using Answer = Status_Resend::Answer;

// One event at a time offset (ms) and what the schedule must decide.
struct Step {
    // SEND, ANSWER and DROP call sent, answered and linkDropped. DUE and NOT_DUE both poll due()
    // and expect true or false.
    enum Kind { SEND, ANSWER, DROP, DUE, NOT_DUE } kind;
    int atMs = 0;
    int status = 0;       // ANSWER: the hub's status code
    Answer expected{};    // ANSWER: the decision
    int attempt = -1;     // ANSWER: the n-th send (0-based); -1 the latest
};

Step send(int atMs) { return {Step::SEND, atMs}; }
Step answer(int atMs, int status, Answer expected, int attempt = -1)
{
    return {Step::ANSWER, atMs, status, expected, attempt};
}
Step drop(int atMs) { return {Step::DROP, atMs}; }
Step due(int atMs) { return {Step::DUE, atMs}; }
Step notDue(int atMs) { return {Step::NOT_DUE, atMs}; }

// Shortened waits: first 1 s, at most 4 s, silence bound 10 s.
TEST(Status_Resend_Test, EventSequencesGiveTheirDecisions)
{
    struct Row {
        std::string name;
        std::vector<Step> steps;
    };
    // Worked example from the doubling row: refusals at 0, 1000, 3000, 7000 and 11000 ms set waits
    // of 1, 2, 4, 4 and 4 s, since 8 s is cut to the 4 s cap. Each is then due at the next of
    // 1000, 3000, 7000, 11000 and 15000. 429 and 5xx ask again later, while 400, 404, 408 and 302
    // end the status for good.
    const std::vector<Row> rows = {
        {"nothing sent: nothing due", {notDue(0), notDue(100000)}},
        {"2xx confirms and nothing is due after",
         {send(0), notDue(500), answer(500, 204, Answer::CONFIRMED), notDue(100000)}},
        {"200 confirms as 204 does", {send(0), answer(10, 200, Answer::CONFIRMED), notDue(100000)}},
        {"429 is due after the first wait",
         {send(0), answer(100, 429, Answer::AGAIN_LATER), notDue(1099), due(1100)}},
        {"waits double on refusals in a row up to the cap",
         {send(0), answer(0, 429, Answer::AGAIN_LATER), notDue(999), due(1000),
          send(1000), answer(1000, 503, Answer::AGAIN_LATER), notDue(2999), due(3000),
          send(3000), answer(3000, 500, Answer::AGAIN_LATER), notDue(6999), due(7000),
          send(7000), answer(7000, 429, Answer::AGAIN_LATER), notDue(10999), due(11000),
          send(11000), answer(11000, 599, Answer::AGAIN_LATER), notDue(14999), due(15000),
          send(15000), answer(15000, 204, Answer::CONFIRMED), notDue(100000)}},
        {"a confirmation starts the next status from the first wait",
         {send(0), answer(0, 429, Answer::AGAIN_LATER), send(1000), answer(1000, 429, Answer::AGAIN_LATER),
          send(3000), answer(3000, 204, Answer::CONFIRMED),
          send(4000), answer(4000, 429, Answer::AGAIN_LATER), notDue(4999), due(5000)}},
        {"other 4xx ends for good", {send(0), answer(10, 400, Answer::ENDED), notDue(100000)}},
        {"404 ends after a refusal for now",
         {send(0), answer(0, 503, Answer::AGAIN_LATER), send(1000), answer(1000, 404, Answer::ENDED),
          notDue(100000)}},
        {"the hub client's no-answer (408) ends: the link dropped",
         {send(0), answer(10, 408, Answer::ENDED), notDue(100000)}},
        {"neither 2xx nor 4xx nor 5xx ends", {send(0), answer(10, 302, Answer::ENDED), notDue(100000)}},
        {"silence on a live link beyond the bound sends again",
         {send(0), notDue(9999), due(10000), send(10000), notDue(19999),
          answer(12000, 204, Answer::CONFIRMED), notDue(100000)}},
        {"an earlier attempt's late answer is ignored: the latest decides",
         {send(0), due(10000), send(10000), answer(10500, 429, Answer::IGNORED, 0),
          answer(10500, 204, Answer::IGNORED, 0), notDue(19999), answer(11000, 204, Answer::CONFIRMED, 1)}},
        {"a link drop ends what is in flight; its 408 after is ignored",
         {send(0), drop(10), notDue(100000), answer(100, 408, Answer::IGNORED)}},
        {"a link drop ends a waiting resend", {send(0), answer(0, 429, Answer::AGAIN_LATER), drop(10), notDue(100000)}},
        {"a new link's send starts from the first wait",
         {send(0), answer(0, 429, Answer::AGAIN_LATER), send(1000), answer(1000, 429, Answer::AGAIN_LATER),
          drop(1500), send(2000), answer(2000, 429, Answer::AGAIN_LATER), notDue(2999), due(3000)}},
        {"an answer with nothing in flight is ignored",
         {answer(0, 204, Answer::IGNORED), send(0), answer(0, 429, Answer::AGAIN_LATER),
          answer(10, 204, Answer::IGNORED), due(1000)}},
        {"a newer status sent while one waits keeps the refusals",
         {send(0), answer(0, 429, Answer::AGAIN_LATER), send(500), answer(500, 429, Answer::AGAIN_LATER),
          notDue(2499), due(2500)}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh schedule per row, so refusals counted in one row do not lengthen the waits in
        // the next.
        Status_Resend resend(1s, 4s, 10s);
        const Status_Resend::Clock::time_point start{};
        // Attempts are kept in the order sent returned them, so an ANSWER step can pick an earlier
        // one by position.
        std::vector<Status_Resend::Attempt> attempts;
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const auto now = start + std::chrono::milliseconds(step.atMs);
            switch (step.kind) {
            case Step::SEND: attempts.push_back(resend.sent(now)); break;
            case Step::ANSWER: {
                // Without an index the latest attempt is answered. With no send yet the attempt is
                // 0, which the rows expect to be IGNORED.
                const Status_Resend::Attempt attempt =
                    step.attempt >= 0 ? attempts.at(step.attempt) : (attempts.empty() ? 0 : attempts.back());
                EXPECT_STREQ(statusResendAnswerName(step.expected),
                             statusResendAnswerName(resend.answered(attempt, step.status, now)));
                break;
            }
            case Step::DROP: resend.linkDropped(); break;
            case Step::DUE: EXPECT_TRUE(resend.due(now)); break;
            case Step::NOT_DUE: EXPECT_FALSE(resend.due(now)); break;
            }
        }
    }
}

TEST(Status_Resend_Test, DefaultWaitsGrowFromSecondsToAFewMinutes)
{
    Status_Resend resend;
    auto now = Status_Resend::Clock::time_point{};
    std::vector<std::chrono::milliseconds> waits;
    // Each round sends and is refused with 429 at the current time, so the next wait follows from
    // the refusals counted so far.
    for (int refusal = 0; refusal < 10; ++refusal) {
        // ASSERT ends the test at the first answer that is not AGAIN_LATER, before dueAt() is
        // dereferenced.
        ASSERT_EQ(Answer::AGAIN_LATER, resend.answered(resend.sent(now), 429, now));
        // dueAt() is expected to hold a time after AGAIN_LATER; its gap from now is the wait just
        // set.
        const auto next = *resend.dueAt();
        waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(next - now));
        // Moving now to the due time keeps each send exactly at the end of the previous wait.
        now = next;
    }
    // Worked example: the waits double from 5 s to 160 s. The next doubling, 320 s, is cut to 300
    // s, and that cap then holds.
    const std::vector<std::chrono::milliseconds> expected = {5s, 10s, 20s, 40s, 80s, 160s, 300s, 300s, 300s, 300s};
    EXPECT_EQ(expected, waits);
    EXPECT_EQ(std::chrono::milliseconds(60s), Status_Resend::kNoAnswerBound);
}

} // namespace
