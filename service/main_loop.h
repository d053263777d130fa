#pragma once
// The service's one-second loop after start-up: settles the outcome of the
// last scheduled and forced operational reports, publishes a new one when due
// or asked for, sends the twin's reported state and sets the clock when due,
// sends again a reported status the hub has not confirmed, and every 60 passes re-reads the report periods and retries a desired
// document that waited for the web service.

#include <cstddef>
#include <functional>
#include <string>

#include "app/event_uuid_remover.h"
#include "app/publish_report_interactor.h"
#include "app/send_report_scheduled.h"
#include "foundation/report_document.h"
#include "foundation/sleeper.h"
#include "foundation/validator_iface.h"
#include "hub/hub_client.h"

// What the loop works on; built by start-up, none owned.
struct Main_Loop_Parts {
    Publish_Report_Interactor* publisher = nullptr;
    Send_Report_Scheduled* operationalScheduler = nullptr;
    Send_Report_Scheduled* shadowScheduler = nullptr;
    Send_Report_Scheduled* timeScheduler = nullptr;
    Report_Document* operationalPipeline = nullptr;
    Report_Document* twinPipeline = nullptr;
    const Schema_Validator* schemaValidator = nullptr;
    Event_UUID_Remover* eventRemover = nullptr;
    // The cloud's reported-twin sync, given the twin pipeline document.
    std::function<void(Report_Document&)> syncReportedTwin;
    // Sets the clock from the network time.
    std::function<void()> syncClock;
    // The cloud's retry of a desired document that waited for the web service.
    std::function<void()> retryWaitingDesired = [] {};
    // The cloud's resend of reported statuses the hub has not confirmed; every pass.
    std::function<void()> resendUnconfirmedStatuses = [] {};
    Sleeper_Iface* sleeper = &defaultSleeper();
    // The largest message the hub takes; a larger report goes with fewer events.
    std::size_t messageLimit = kMaxEventBytes;
};

class Main_Loop {
public:
    static constexpr const char* kOperationalId = "operational";
    static constexpr const char* kCompressionName = "ZLIB";
    static constexpr const char* kCompressedProperties = "version=v2&compressed=true&type=recorded";
    static constexpr const char* kUncompressedProperties = "version=v2&compressed=false&type=recorded";
    static constexpr const char* kUnvalidatedProperties =
        "version=v2&compressed=true&type=recorded&schemaValidationPassed=false";
    // The outcome stored for a forced report that failed its schema.
    static constexpr int kForcedSchemaFailure = 3;
    // Passes between two re-reads of the report periods.
    static constexpr int kPassesPerReload = 60;

    explicit Main_Loop(Main_Loop_Parts parts);

    // One pass, without the sleep.
    void runOnce();
    // runOnce and a 1 s sleep, for ever.
    [[noreturn]] void run();

    const std::string& forcedMessageId() const { return forcedId_; }
    int passCount() const { return passes_; }

private:
    void settleOperational(int status);
    void settleForced(int status);
    void publishScheduled();
    void publishForced();
    // Compresses the pipeline document with the "ZLIB" compressor; its result,
    // logged when not 0 (the text must then not go out as compressed).
    int compress();
    // Cuts the pipeline document (holding ready, compressed under
    // compressionName unless empty) and holder to the events whose message
    // fits the hub's limit; returns how many events wait for a later report.
    std::size_t fitMessageLimit(const char* properties, const std::string& compressionName,
                                Report_Document& holder, const std::string& ready);
    // After a delivered report that left events waiting and removed some of
    // its own (removed: the event remover's result), the next comes soon.
    void drainBacklog(std::size_t waiting, int removed);

    Main_Loop_Parts parts_;
    std::string operationalId_ = kOperationalId;
    // The last forced report's id, emptied once its delivery outcome is
    // stored, and whether its request asked for its events to be removed.
    std::string forcedId_;
    bool forcedRemoveEvents_ = false;
    Report_Document operationalHolder_;
    Report_Document forcedHolder_;
    // Events the last scheduled and forced reports left for later ones.
    std::size_t operationalWaiting_ = 0;
    std::size_t forcedWaiting_ = 0;
    int passes_ = 0;
};
