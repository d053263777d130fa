#include "cloud/desired_twin_order.h"

#include <utility>

Desired_Twin_Order::Desired_Twin_Order(Status_Resend resend) : resend_(std::move(resend)) {}

void Desired_Twin_Order::connected(const std::string& hub)
{
    hub_ = hub;
    // The full twin of the new connection decides afresh what is to apply;
    // the old client's requests go with it.
    waiting_ = -1;
    requestsOut_ = 1;
    clientTwinOut_ = false;
    linkUpBefore_ = false;
    resend_.linkDropped();
    awaitTwin();
}

void Desired_Twin_Order::linkReturned()
{
    // The client asks for the full twin itself whenever its link comes back;
    // requests still out are asked again on the new link, so every answer
    // from now on is read after this point.
    if (linkUpBefore_) {
        clientTwinOut_ = true;
    }
    linkUpBefore_ = true;
    awaitTwin();
}

void Desired_Twin_Order::linkDropped()
{
    resend_.linkDropped();
}

void Desired_Twin_Order::awaitTwin()
{
    twinAwaited_ = true;
    mayRestart_ = true;
    newestPatch_ = -1;
    staleAnswered_ = false;
}

bool Desired_Twin_Order::twinWanted() const
{
    return waiting_ >= 0 && !requestOut();
}

void Desired_Twin_Order::twinAsked()
{
    ++requestsOut_;
    // A patch that comes from now on may be missing from its answer.
    twinAwaited_ = true;
}

void Desired_Twin_Order::twinRequestEnded()
{
    if (requestsOut_ > 0) {
        --requestsOut_;
    }
}

void Desired_Twin_Order::clientTwinEnded()
{
    clientTwinOut_ = false;
}

Desired_Twin_Order::Verdict Desired_Twin_Order::patch(int version)
{
    // Any full twin read before this patch holds less than it.
    if (version > newestPatch_) {
        newestPatch_ = version;
    }
    Verdict verdict;
    if (twinAwaited_) {
        // Applied alone, its version would hide from that full twin the
        // versions made before it.
        wait(version);
        verdict.decision = Decision::WAIT;
        return verdict;
    }
    if (waiting_ >= 0) {
        if (version > waiting_) {
            // A patch holds only what changed: the full twin carries both.
            wait(version);
            verdict.decision = Decision::ASK_TWIN;
            return verdict;
        }
        // A late or delivered-again patch: the versions never restart on a
        // patch, and what waits keeps waiting.
        if (!appliedHere() || version != applied_.version) {
            return verdict; // IGNORE
        }
    }
    return judge(version, -1, false);
}

Desired_Twin_Order::Verdict Desired_Twin_Order::fullTwin(int version, int reportedVersion)
{
    if (version < newestPatch_) {
        return stale();
    }
    twinAwaited_ = false;
    staleAnswered_ = false;
    Verdict verdict;
    // Only the first full twin since (re)connecting may show a twin made anew.
    if (mayRestart_) {
        verdict.versionsRestarted = forgetRestartedVersions(version);
        mayRestart_ = false;
    }
    if (waiting_ >= 0 && version < waiting_) {
        return verdict; // IGNORE: what waits keeps waiting
    }
    verdict.decision = judge(version, reportedVersion, true).decision;
    return verdict;
}

Desired_Twin_Order::Verdict Desired_Twin_Order::stale()
{
    // Read before a patch it does not hold: applying it would roll the patch
    // back. A waiting patch is asked for again once at once; after that the
    // retry asks. One applied already needs nothing more.
    Verdict verdict;
    verdict.stale = true;
    if (waiting_ < 0) {
        return verdict; // IGNORE
    }
    verdict.decision = staleAnswered_ ? Decision::WAIT : Decision::ASK_TWIN;
    staleAnswered_ = true;
    return verdict;
}

int Desired_Twin_Order::fullTwinWithoutDesired()
{
    twinAwaited_ = false;
    mayRestart_ = false;
    staleAnswered_ = false;
    // Asking again would bring the same twin: what waited is given up.
    return std::exchange(waiting_, -1);
}

Desired_Twin_Order::Verdict Desired_Twin_Order::judge(int version, int reportedVersion, bool fullTwin)
{
    Verdict verdict;
    const bool here = appliedHere();
    if (version > reportedVersion && (!here || version > applied_.version)) {
        verdict.decision = Decision::APPLY;
        return verdict;
    }
    if (fullTwin && version >= waiting_) {
        // The whole desired state up to the waiting document is applied already.
        waiting_ = -1;
    }
    if (here && version == applied_.version && reportedVersion < version) {
        // The twin has not caught up with the version applied here.
        verdict.decision = applied_.confirmed ? Decision::REPORT_NOTHING : Decision::REPORT_AGAIN;
        return verdict;
    }
    verdict.decision = Decision::IGNORE;
    return verdict;
}

bool Desired_Twin_Order::appliedHere() const
{
    return applied_.version >= 0 && applied_.hub == hub_;
}

bool Desired_Twin_Order::forgetRestartedVersions(int version)
{
    const bool belowApplied = appliedHere() && version < applied_.version;
    const bool belowWaiting = waiting_ >= 0 && version < waiting_;
    if (!belowApplied && !belowWaiting) {
        return false;
    }
    // The hub's versions only grow, unless the twin was made anew: what was
    // applied or waited for here belongs to the twin that is gone.
    applied_ = Applied();
    waiting_ = -1;
    if (cut_.hub == hub_) {
        cut_ = Cut_Job();
    }
    return true;
}

void Desired_Twin_Order::wait(int version)
{
    if (version > waiting_) {
        waiting_ = version;
    }
}

void Desired_Twin_Order::serviceUnanswered(int version)
{
    wait(version);
}

void Desired_Twin_Order::writesCut(int version, const std::string& fotaAnswer, const std::string& fotaJob)
{
    wait(version);
    if (!fotaAnswer.empty()) {
        cut_ = {hub_, version, fotaJob, fotaAnswer};
    }
}

std::string Desired_Twin_Order::startedFotaAnswer(int version, const std::string& fotaJob) const
{
    // Another hub's twin, or another "fota" object under the same version, is
    // another document: it starts its own job.
    const bool same = cut_.version >= 0 && version == cut_.version && cut_.hub == hub_ && fotaJob == cut_.fotaJob;
    return same ? cut_.answer : std::string();
}

std::uint64_t Desired_Twin_Order::applied(int version, bool fullTwin, std::string status)
{
    applied_.hub = hub_;
    applied_.version = version;
    applied_.status = std::move(status);
    applied_.serial = ++nextSerial_;
    applied_.confirmed = false;
    if (fullTwin) {
        // The full twin carried the whole desired state, what waited included.
        waiting_ = -1;
    }
    if (cut_.hub == hub_ && version >= cut_.version) {
        cut_ = Cut_Job();
    }
    return applied_.serial;
}

void Desired_Twin_Order::statusNotTaken()
{
    // Not in flight: the full twin the retry fetches brings it up again.
    resend_.linkDropped();
    wait(applied_.version);
}

Status_Resend::Attempt Desired_Twin_Order::statusSent(Status_Resend::Clock::time_point now)
{
    return resend_.sent(now);
}

Desired_Twin_Order::Status_Answer Desired_Twin_Order::statusAnswered(std::uint64_t serial,
                                                                     Status_Resend::Attempt attempt, int httpStatus,
                                                                     Status_Resend::Clock::time_point now)
{
    if (serial == 0 || serial != applied_.serial) {
        return Status_Answer::IGNORED;
    }
    const Status_Answer answer = resend_.answered(attempt, httpStatus, now);
    if (answer == Status_Answer::CONFIRMED) {
        applied_.confirmed = true;
    }
    return answer;
}

bool Desired_Twin_Order::resendDue(Status_Resend::Clock::time_point now) const
{
    return appliedHere() && !applied_.confirmed && resend_.due(now);
}
