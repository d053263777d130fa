#pragma once
// What the order of twin events means for desired documents: patches, full
// twins, the web service coming and going, and the hub's answers to the
// status of the document applied here. One method per event, each returning
// what to do; no I/O, no lock, no clock. The cloud object calls it under its
// desired-state lock, hands in the time where a wait is concerned, and does
// the writes, reports and twin requests itself.
//
//   event                        | condition                                 | decision
//   -----------------------------+-------------------------------------------+-------------------------------
//   connected / linkReturned     | a full twin is asked for this connection  | patches wait for it
//   patch(v)                     | that full twin not processed yet          | WAIT (v waits)
//   patch(v)                     | v below what was applied or waits here    | versions restarted: forgotten,
//                                |                                           |   then judged as below
//   patch(v)                     | an earlier document waits                 | ASK_TWIN (v waits too)
//   fullTwin(v, reported)        | a patch newer than v came since it was    | ASK_TWIN once, then WAIT for the
//                                |   asked for: the twin is stale            |   retry (the patch keeps waiting)
//   fullTwin(v, reported)        | v below what was applied or waits here    | versions restarted: forgotten
//   patch / fullTwin             | v > reported and v > applied here         | APPLY
//   patch / fullTwin             | v is the version applied here, reported   | REPORT_AGAIN, or REPORT_NOTHING
//                                |   below it                                |   once the hub confirmed it
//   patch / fullTwin             | otherwise                                 | IGNORE (inferior version)
//   fullTwin                     | v at or above the waiting version         | the wait ends
//   serviceUnanswered / writesCut| the web service gave no answer            | not applied: v waits
//   statusNotTaken               | the applied status never left             | its version waits
//   statusAnswered               | 2xx                                       | confirmed: nothing more to send
//   statusAnswered               | 429, 5xx, or none while the link is up    | sent again after a growing wait
//   statusAnswered / linkDropped | another 4xx, or the link dropped (408)    | resending ends; the full twin
//                                |                                           |   on return decides
//
// "Applied here" counts only at the hub it was applied at: another hub's twin
// has versions of its own.

#include <cstdint>
#include <string>

#include "cloud/status_resend.h"

class Desired_Twin_Order {
public:
    enum class Decision {
        APPLY,          // write the document and report its status
        WAIT,           // not now: its version waits for a full twin
        ASK_TWIN,       // not now: ask the hub for the full twin
        REPORT_AGAIN,   // already applied here: report the status it had again
        REPORT_NOTHING, // already applied here and confirmed: say nothing
        IGNORE,         // not newer than the twin's reported version
    };
    struct Verdict {
        Decision decision = Decision::IGNORE;
        // The version was taken as a twin made anew: what was known went.
        bool versionsRestarted = false;
        // The full twin is older than a patch that came after it was asked for.
        bool stale = false;
    };
    // What the hub's answer to a report of the applied status comes to; an
    // answer to the report of another document is IGNORED.
    using Status_Answer = Status_Resend::Answer;

    explicit Desired_Twin_Order(Status_Resend resend = Status_Resend());

    // A new client at this hub asks for the full twin.
    void connected(const std::string& hub);
    // The link is back; the client asks for the full twin itself.
    void linkReturned();
    // The link dropped: the answers to what went on it are lost.
    void linkDropped();

    // The full twin asked for on a waiting document's behalf: wanted while a
    // document waits and no such request is out.
    bool twinWanted() const;
    void twinAsked();
    // That request was refused, or answered (even with nothing).
    void twinRequestEnded();

    Verdict patch(int version);
    Verdict fullTwin(int version, int reportedVersion);
    // A full twin without desired section: nothing waits for it any more.
    void fullTwinWithoutDesired();

    // The web service did not answer before a document could be applied.
    void serviceUnanswered(int version);
    // Some writes of the document got no answer: it is not applied and waits.
    // fotaAnswer: the answer of the firmware job it started, if any.
    void writesCut(int version, const std::string& fotaAnswer);
    // The answer of a firmware job already started for this version, whose
    // writes were cut; empty when none was.
    std::string startedFotaAnswer(int version) const;
    // The document was applied with this status: its serial for the reports.
    std::uint64_t applied(int version, bool fullTwin, std::string status);

    int appliedVersion() const { return applied_.version; }
    const std::string& appliedStatus() const { return applied_.status; }
    std::uint64_t appliedSerial() const { return applied_.serial; }
    int waitingVersion() const { return waiting_; }

    // The report of the applied status did not leave: its version waits, and
    // the full twin the retry fetches shows it unreported.
    void statusNotTaken();
    // The applied status goes to the hub: the attempt to hand to statusAnswered.
    Status_Resend::Attempt statusSent(Status_Resend::Clock::time_point now);
    // The hub's status for a report of the applied document of this serial.
    Status_Answer statusAnswered(std::uint64_t serial, Status_Resend::Attempt attempt, int httpStatus,
                                 Status_Resend::Clock::time_point now);
    // True when the applied status is to be sent again now.
    bool resendDue(Status_Resend::Clock::time_point now) const;

private:
    struct Applied {
        std::string hub;
        int version = -1;
        std::string status;
        std::uint64_t serial = 0;
        bool confirmed = false;
    };

    void awaitTwin();
    void wait(int version);
    bool appliedHere() const;
    // A version below the one applied or waiting here: forgets both.
    bool forgetRestartedVersions(int version);
    Verdict judge(int version, int reportedVersion, bool fullTwin);

    std::string hub_;
    Applied applied_;
    std::uint64_t nextSerial_ = 0;
    int waiting_ = -1;          // highest version that waits for a full twin
    bool twinAwaited_ = false;  // a full twin was asked for and none processed since
    int newestPatch_ = -1;      // highest patch version since then
    bool staleAnswered_ = false; // a stale full twin was asked for again already
    bool requestOut_ = false;   // a full-twin request of ours is out
    int cutVersion_ = -1;       // the version whose writes were cut, and its job's answer
    std::string cutFotaAnswer_;
    Status_Resend resend_; // of the applied status
};
