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
//   connected                    | the new client asks for the full twin     | patches wait for it; the request
//                                |                                           |   counts as out until answered
//   linkReturned                 | the client's first link                   | patches wait for that twin
//   linkReturned                 | a later link: the client asks for the     | patches wait for it; it counts
//                                |   full twin itself                        |   as out until it comes
//   patch(v)                     | that full twin not processed yet          | WAIT (v waits)
//   patch(v)                     | v above an earlier document that waits    | ASK_TWIN (v waits too)
//   patch(v)                     | v at or below what waits, or below what   | IGNORE (inferior version; what
//                                |   was applied here                        |   waits keeps waiting)
//   fullTwin(v, reported)        | v below a patch received since the link   | stale (read before that patch,
//                                |   came up, whichever request it answers   |   whichever request it answers):
//                                |                                           |   ASK_TWIN once, then WAIT for the
//                                |                                           |   retry; IGNORE when nothing waits
//   fullTwin(v, reported)        | first one since connected or the link     | versions restarted: forgotten
//                                |   returned, v below what was applied or   |
//                                |   waits here                              |
//   fullTwin(v, reported)        | later, v below what waits                 | IGNORE (what waits keeps waiting)
//   patch / fullTwin             | v > reported and v > applied here         | APPLY
//   patch / fullTwin             | v is the version applied here, reported   | REPORT_AGAIN, or REPORT_NOTHING
//                                |   below it                                |   once the hub confirmed it
//   patch / fullTwin             | otherwise                                 | IGNORE (inferior version)
//   fullTwin                     | v at or above the waiting version         | the wait ends
//   fullTwinWithoutDesired       | no desired section, or no version in it   | the wait ends
//   serviceUnanswered / writesCut| the web service gave no answer            | not applied: v waits
//   writesCut, then the document | same version, hub and "fota" object       | its firmware job's answer is
//                                |                                           |   reused, no second job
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

    // A new client at this hub asks for the full twin: a request out until answered.
    void connected(const std::string& hub);
    // The link is up. From the client's second link on, the client asks for
    // the full twin itself (answered through clientTwinEnded).
    void linkReturned();
    // The link dropped: the answers to what went on it are lost.
    void linkDropped();

    // The full twin asked for on a waiting document's behalf: wanted while a
    // document waits and no full-twin request is out.
    bool twinWanted() const;
    void twinAsked();
    // A request of ours (the one at connect included) was refused, or
    // answered (even with nothing).
    void twinRequestEnded();
    // The full twin the client fetched itself after the link returned came.
    void clientTwinEnded();

    Verdict patch(int version);
    Verdict fullTwin(int version, int reportedVersion);
    // A full twin without desired section, or without its version: nothing
    // waits for it any more. The version whose wait it ended, or -1.
    int fullTwinWithoutDesired();

    // The web service did not answer before a document could be applied.
    void serviceUnanswered(int version);
    // Some writes of the document got no answer: it is not applied and waits.
    // fotaAnswer: the answer of the firmware job started for its "fota"
    // object fotaJob, if any.
    void writesCut(int version, const std::string& fotaAnswer, const std::string& fotaJob);
    // The answer of a firmware job already started for this document (version
    // and "fota" object) at this hub, whose writes were cut; empty when none was.
    std::string startedFotaAnswer(int version, const std::string& fotaJob) const;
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
    // The firmware job of a document whose writes were cut.
    struct Cut_Job {
        std::string hub;
        int version = -1;
        std::string fotaJob;
        std::string answer;
    };

    void awaitTwin();
    void wait(int version);
    bool appliedHere() const;
    bool requestOut() const { return requestsOut_ > 0 || clientTwinOut_; }
    // A version below the one applied or waiting here: forgets both.
    bool forgetRestartedVersions(int version);
    // A full twin read before a patch received since.
    Verdict stale();
    Verdict judge(int version, int reportedVersion, bool fullTwin);

    std::string hub_;
    Applied applied_;
    std::uint64_t nextSerial_ = 0;
    int waiting_ = -1;            // highest version that waits for a full twin
    bool twinAwaited_ = false;    // a full twin was asked for and none processed since
    bool mayRestart_ = false;     // no full twin processed since (re)connecting
    int newestPatch_ = -1;        // highest patch version since the link came up
    bool staleAnswered_ = false;  // a stale full twin was asked for again already
    int requestsOut_ = 0;         // full-twin requests of ours not answered yet
    bool linkUpBefore_ = false;   // the client had a link before: it asks for the twin on return
    bool clientTwinOut_ = false;  // the client's own full-twin request is out
    Cut_Job cut_;
    Status_Resend resend_; // of the applied status
};
