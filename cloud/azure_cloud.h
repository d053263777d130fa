#pragma once
// The cloud IoT hub as the service sees it: the endpoint configuration, the
// connection with the hub client's callbacks, event publishing with delivery
// confirmations for the observers, the persistent command queue with its
// worker thread, and the device twin. Built once at start-up.
//
// Sources, by concern: azure_cloud.cpp (construction, endpoint configuration,
// parameters), azure_cloud_connection.cpp (connect, disconnect, hub
// callbacks), azure_cloud_publish.cpp (events and confirmations),
// azure_cloud_commands.cpp (intake, queue, worker, recovery) and
// azure_cloud_twin.cpp (device twin).
//
// Threads: the hub client calls back on its own thread; the worker runs on
// its own; the main loop publishes and syncs the twin; a firmware job reports
// through update(). Every use of the hub client goes through clientMutex_ and
// finds it null once disconnected.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/file_put_iface.h"
#include "cloud/cloud_dependencies.h"
#include "cloud/command_queue.h"
#include "cloud/connect_cloud_iface.h"
#include "cloud/desired_twin_order.h"
#include "cloud/endpoint_connected.h"
#include "cloud/final_fota_status.h"
#include "cloud/hub_acceptance.h"
#include "foundation/application_state_iface.h"
#include "foundation/command_table.h"
#include "foundation/handoff_lock.h"
#include "foundation/observer.h"
#include "hub/hub_client.h"

class Report_Document;

class Azure_Cloud : public Connect_Cloud_Iface,
                    public File_Put_Iface,
                    public Observable_Iface,
                    public Observer_Iface {
public:
    // Key of the saved command queue in the application state.
    static constexpr const char* kCommandStateKey = "cmd_state";
    // Properties of every command acknowledgement.
    static constexpr const char* kAckProperties = "version=v2&compressed=false&type=commandack";

    // Reads the endpoint configuration and writes the endpoint-valid
    // parameters. state is not owned.
    explicit Azure_Cloud(Application_State_Iface* state, Cloud_Dependencies deps = Cloud_Dependencies());
    // Stops the command worker and destroys the hub client before the members go.
    ~Azure_Cloud() override;
    Azure_Cloud(const Azure_Cloud&) = delete;
    Azure_Cloud& operator=(const Azure_Cloud&) = delete;

    // Connect_Cloud_Iface: one attempt on endpoint 0 (primary) or 1 (secondary).
    // 0 only once the hub accepted the device, within deps.hubAcceptWait;
    // otherwise the client is closed again and the attempt fails (-1).
    int connect(int endpoint) override;
    // Always 0; the worker ends at its next pass.
    int disconnect() override;
    bool endpointsLoaded() override;

    // File_Put_Iface: 0 when the hub client accepted the event. A non-empty
    // messageId is confirmed to the observers with a Send_Confirmation.
    int publish(std::string properties, std::string payload, std::string messageId) override;
    std::size_t messageSize(const std::string& properties, const std::string& payload) override;

    // Start-up wiring: the command table and the firmware-job runner (both
    // replace what was installed), and the observers of send confirmations.
    void setCommandTable(Command_Table table);
    void setFotaJobRunner(Fota_Job_Runner runner);
    void addObserver(Observer_Iface* observer);

    // Queues the commands the previous run saved. Start-up calls it before the
    // first connect, so that the commands the hub held for the device, handed
    // over as it accepts the device, join them instead of replacing their saved
    // copy. A saved command already queued is not queued again.
    void recoverCommandState();
    void enqueueRecoveredCommand(const std::string& message);

    // "EndpointConnected" := endpoint, "StageConnected" := the current stage.
    // The cloud's own writes go through writeLinkState, one at a time.
    void writeConnectedParams(const std::string& endpoint);

    // The device id at the hub; 0/1 the endpoint connected, -1 none.
    std::string deviceId() const;
    int endpointIndex() const;
    // Held by a running firmware job; released by the job's thread.
    Handoff_Lock& firmwareLock() { return firmwareLock_; }

    // ==== Device twin: public part (azure_cloud_twin.cpp) ====================
    // A firmware status document (string argument) sent as reported state; a
    // null argument (parameter-change signal) does nothing.
    void update(Observable_Iface* subject, Observer_Argument* argument) override;
    // Sends the machine-side twin report when it differs from the cached twin.
    void syncReportedTwin(Report_Document& twinDocument);
    // When a desired document waits (the web service did not answer, or the
    // client did not take its status) and the service answers now: asks the
    // hub for the full twin, which carries it. The main loop calls it now and then.
    void retryWaitingDesired();
    // Sends again what the hub has not confirmed and is due: the status of the
    // desired document applied here and a firmware job's final status. The
    // main loop calls it every pass; it does nothing else.
    void resendUnconfirmedStatuses();
    // ==== end of the twin's public part ======================================

private:
    struct Pending_Send_Context {
        Azure_Cloud* cloud;
        std::string messageId;
    };
    using Pending_List = std::list<Pending_Send_Context>;

    struct Endpoint_Set {
        std::string endpoint;
        std::string idScope;
        std::string stage;
        bool loaded = false;
    };

    // Endpoint configuration (azure_cloud.cpp).
    void loadEndpointConfig();
    Endpoint_Set readEndpointSet(const char* which);
    void loadDeviceId();
    void writeEndpointValidParams();
    int writeParameter(const std::string& path, const std::string& value);

    // Connection (azure_cloud_connection.cpp).
    bool setUpClient(Hub_Client_Iface& client, std::uint64_t attempt);
    // Installs a new client as the current attempt's; the one it replaces, if
    // any, is destroyed. False (the client destroyed) when its set-up failed.
    bool installClient(std::unique_ptr<Hub_Client_Iface> created, std::uint64_t attempt);
    // Sleeps until the hub accepted the device on this attempt's client, at
    // most deps_.hubAcceptWait; false (the attempt closed, with closing's
    // decision on "EndpointConnected") when it did not.
    bool awaitAcceptance(std::uint64_t attempt, Endpoint_Connected::Decision& closing);
    std::uint64_t beginAttempt();
    // Statuses of the client in place are ignored from now on; WRITE when
    // "EndpointConnected" must be written again.
    Endpoint_Connected::Decision closeAttempt();
    // Writes the connected parameters as the link stands when the write
    // begins, after any write under way, so the last one carries the latest state.
    void writeLinkState();
    // A status of the client of one connect attempt.
    void onConnectionStatus(std::uint64_t attempt, Hub_Connection_Status status, Hub_Connection_Reason reason);
    int onDeviceMethod(const std::string& methodName, const std::string& payload, std::string& response);
    void startWorker();
    // Takes the client out under clientMutex_; the caller destroys it outside
    // the lock (destruction waits for callbacks that may want the lock).
    std::unique_ptr<Hub_Client_Iface> takeClient();
    // The client calls of the other concerns: no result (for an event) or
    // ERROR (for a reported state) while there is no client.
    std::optional<Hub_Result> clientSendEvent(const Hub_Message& message,
                                              Hub_Client_Iface::Confirmation_Callback callback);
    Hub_Result sendReportedState(const std::string& document,
                                 Hub_Client_Iface::Reported_State_Callback callback);

    // Publishing (azure_cloud_publish.cpp).
    // The event publish sends: the encoded payload, the properties and the stage.
    Hub_Message makeMessage(const std::string& properties, const std::string& payload);
    int sendEvent(const std::string& messageId, const Hub_Message& message);
    void onSendConfirmation(Hub_Confirmation result, Pending_List::iterator record);

    // Command intake, queue and worker (azure_cloud_commands.cpp).
    Hub_Message_Disposition onCloudMessage(const Hub_Message& message);
    void sendErrorAck(int detail, const std::string& uuid);
    int publishAck(int status, int detail, const std::string& uuid);
    std::optional<std::pair<Command_Handler, Observer_Iface*>> findCommand(const std::string& name) const;
    // Queues and saves a command of the table; it is worked once markReceived.
    Command_Queue::Ticket appendAndSaveCommand(const std::string& message);
    // Sends the RECEIVED of a queued command, logs a failure, and lets the
    // worker have the command whatever became of it.
    void acknowledgeReceived(Command_Queue::Ticket ticket, const std::string& name, const std::string& uuid);
    void markReceived(Command_Queue::Ticket ticket);
    void saveCommandStateLocked(const char* failureText);
    void commandWorker(std::uint64_t generation);
    // Works the queue until it is empty or the worker is stopped.
    void workQueue(std::uint64_t generation, const std::string& threadName);
    void workOneCommand(const std::string& threadName);
    // After a failure outside the handler: logged, and the command in work,
    // neither answered nor put back, is no longer saved.
    void recoverFromFailure(const std::string& threadName, const char* what) noexcept;
    // The handler's response to one queued message; a failure answer when the
    // command is unknown or its handler throws.
    std::string runCommand(const std::string& message, const std::string& threadName);
    // The response's "status" text, or "UNKNOWN" (logged).
    std::string responseStatus(const std::string& response, const std::string& threadName) const;
    void publishFinalAnswer(const std::string& response, const std::string& threadName);
    bool workerStopped(std::uint64_t generation) const;

    Fota_Job_Runner fotaJobRunner() const;

    // ==== Device twin: private part (azure_cloud_twin.cpp) ===================
    // Sends again the status of the desired document applied here when the
    // hub refused it for now or left it unanswered and its wait is over.
    void resendDesiredStatus();
    // Registers the twin callbacks on a new client and asks for the full twin;
    // false (after logging) when a registration fails.
    bool registerTwinCallbacks(Hub_Client_Iface& client);
    // The hub's twin callbacks: a desired patch or full twin pushed by the hub
    // (always answered with a reported state), and the full twin asked for at
    // connect (answered only when a desired document was applied).
    void onTwinUpdate(Hub_Twin_Update_State state, const std::string& payload);
    void onTwinGet(Hub_Twin_Update_State state, const std::string& payload);
    // What a desired document comes to: the desired-status text to report
    // ("" for none), and whether it is the status of the document applied here.
    struct Desired_Outcome {
        std::string status;
        bool ofApplied = false;
        // Nothing to report: applied here, and the hub confirmed its status.
        bool silent = false;
    };
    Desired_Outcome desiredStatusOfUpdate(Hub_Twin_Update_State state, const std::string& payload);
    // Acts on the order's verdict on a desired document: applies it, leaves
    // it waiting (asking for the full twin when that is due), or gives the
    // status to report. An ignored document gets the inferior-version status.
    Desired_Outcome actOnVerdict(const Desired_Twin_Order::Verdict& verdict, const std::string& desiredText,
                                 const nlohmann::json& desired, int version, bool fullTwin);
    // The status of the document applied here, to send again unless confirmed.
    Desired_Outcome appliedStatusAgain(bool confirmed);
    // Starts the firmware job of a non-empty fotaJob, writes the desired
    // settings and returns the desired-status document, recording the version
    // as applied. Nothing is done (no status) while the web service does not
    // answer, and a document whose writes it left unanswered is not applied.
    Desired_Outcome processDesired(const std::string& desiredText, int version, const std::string& fotaJob,
                                   bool fullTwin);
    // Asks the hub for the full twin when a document waits for one and none
    // is asked for yet; reason is logged when asked. desiredMutex_ held.
    void askTwinForWaiting(const char* reason);
    // Sends the machine's state with the desired status; the status of the
    // document applied here waits when the client does not take it.
    void reportDesiredStatus(const Desired_Outcome& outcome);
    // The hub's answer to a desired status: a 2xx confirms the applied
    // document it was sent for (serial 0: none); 429 or 5xx has it sent again.
    void onDesiredStatusAnswered(std::uint64_t serial, Status_Resend::Attempt attempt, int status);
    // Takes the firmware lock and starts the job; the firmware answer.
    std::string startFotaJob(const std::string& jobDocument);
    // Sends the document and takes it as what the cloud holds only while the
    // hub may have it: not when the send is refused, nor when the hub answers
    // with a failure or not at all. answered, when set, hears the answer too.
    Hub_Result sendAndCacheReportedTwin(const std::string& document,
                                        Hub_Client_Iface::Reported_State_Callback answered = nullptr);
    // Sends the reported state with the kept final firmware status (again:
    // logged as such; its failures were logged the first time). Under fotaStatusMutex_.
    void sendFinalFotaStatus(bool again);
    void onFinalFotaStatusAnswered(Final_Fota_Status::Ticket ticket, int status);
    // The link came up or went down: a kept final firmware status waits for it.
    void noteLinkForFotaStatus(bool up);
    void onReportedStateSent(int status);
    std::string cachedCloudTwin() const;
    void setCachedCloudTwin(std::string document);
    // Caches the document; the previous one and the version of the new one.
    std::uint64_t replaceCachedCloudTwin(std::string document, std::string& previous);
    // Caches document again unless the cache changed since that version.
    void restoreCachedCloudTwin(std::uint64_t version, std::string document);
    // ==== end of the twin's private part =====================================

    Application_State_Iface* state_; // not owned
    const Cloud_Dependencies deps_;

    // Endpoint sets, fixed after construction.
    Endpoint_Set primary_;
    Endpoint_Set secondary_;
    std::string deviceId_ = "Unknown";

    // The endpoint in use; written by connect/disconnect, read on hub threads.
    mutable std::mutex endpointMutex_;
    std::string currentEndpoint_;
    std::string currentStage_;
    int endpointIndex_ = -1;

    // Whether the hub accepted the device on the client of the current
    // attempt; connect waits on acceptanceChanged_ for it. With it, what
    // "EndpointConnected" is to name. No I/O under it.
    std::mutex acceptanceMutex_;
    std::condition_variable acceptanceChanged_;
    Hub_Acceptance acceptance_;
    Endpoint_Connected endpointConnected_;
    // Held over each write of the connected parameters (web-service I/O).
    std::mutex connectedWriteMutex_;

    // The hub client and every call through it; also serialises publishing.
    std::mutex clientMutex_;
    std::unique_ptr<Hub_Client_Iface> client_;

    mutable std::mutex tableMutex_;
    Command_Table commandTable_;
    Fota_Job_Runner fotaJobRunner_;

    std::mutex observersMutex_;
    std::vector<Observer_Iface*> observers_;

    std::mutex pendingMutex_;
    Pending_List pendingSends_;

    // The command queue and the command being worked on, saved together as
    // "cmd_state" so that a restart loses neither; changed and saved under
    // queueMutex_.
    std::mutex queueMutex_;
    Command_Queue commandQueue_;

    // Workers: each connect starts one with a new generation; disconnect moves
    // the generation on, and a worker whose generation is past ends at its next
    // pass. The worker-exit mutex lets one worker at a time run; the count lets
    // the destructor wait until every worker thread is done with this object.
    std::atomic<std::uint64_t> workerGeneration_{0};
    std::mutex workerExitMutex_;
    std::mutex workersMutex_;
    std::condition_variable workersDone_;
    int liveWorkers_ = 0;

    Handoff_Lock firmwareLock_;

    // ==== Device twin: members (azure_cloud_twin.cpp) ========================
    // The reported state the cloud is taken to hold; written on hub threads, a
    // firmware job's thread and the main thread. No request is made under it.
    mutable std::mutex twinMutex_;
    std::string cachedCloudTwin_;
    std::uint64_t cacheVersion_ = 0; // moves on with every change of the cache

    // Desired documents go one at a time, from the version check to the
    // record of the version applied, whichever thread they come on; the order
    // of their events is remembered under the same lock.
    std::mutex desiredMutex_;
    Desired_Twin_Order desiredOrder_; // under desiredMutex_
    // The firmware job's statuses go out one at a time, and the final one is
    // kept until the hub confirms it. Held over their sends; the answers take
    // it on the client's thread.
    std::mutex fotaStatusMutex_;
    Final_Fota_Status finalFotaStatus_; // under fotaStatusMutex_
    // ==== end of the twin's members ==========================================
};

// The saved command queue: {"commands":[message text, ...]}, compact.
std::string serializeCommandQueue(const std::deque<std::string>& queue);
