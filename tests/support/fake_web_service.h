#pragma once
// The machine's local web service as the tests see it: serves "/parameters",
// "/images", "/events" and "/histograms" with their content under "data",
// records every request, and answers with a fault on request.

#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/local_http_server.h"

class Fake_Web_Service {
public:
    struct Request {
        std::string method;  // "GET" or "POST"
        std::string path;
        std::string body;
        std::string contentType;
    };

    Fake_Web_Service();
    // On a fixed port of 127.0.0.1 (inside a private network namespace).
    explicit Fake_Web_Service(int port);
    ~Fake_Web_Service();

    std::string host() const { return server_.host(); }
    int port() const { return server_.port(); }
    // "127.0.0.1:<port>" followed by path: a URL as the web-service clients build it.
    std::string url(const std::string& path) const { return server_.address() + path; }

    // Content served under "data" for a resource ("/parameters", ...); {} until set.
    void setData(const std::string& resource, const nlohmann::json& data);

    // From now on an update request on an event's path ("/events/<uuid>/update")
    // deletes that event from "/events" "RecordedEvents", as the machine's service does.
    void deleteEventsOnUpdate();
    // The "RecordedEvents" now served under "/events" (an empty array when none).
    nlohmann::json recordedEvents() const;

    std::vector<Request> requests() const;
    std::vector<Request> posts() const;
    // The number of GETs of path (e.g. "/parameters") so far.
    std::size_t getsOf(const std::string& path) const;

    // Faults: each holds for every following request until replyNormally().
    // A top-level "error" member in every reply (beside "data" on a GET).
    void replyWithError(const nlohmann::json& error);
    // A top-level "error" member in the replies to this exact path only.
    void replyWithErrorTo(const std::string& path, const nlohmann::json& error);
    // This body (not JSON, say) in place of the normal reply.
    void replyWithBody(const std::string& body);
    // This HTTP status for every reply.
    void replyWithStatus(int status);
    // This HTTP status and body in the replies to this exact path only.
    void replyWithStatusTo(const std::string& path, int status, const std::string& body);
    // Every reply held back this long (cut short when the service stops).
    void replyAfter(std::chrono::milliseconds delay);
    void replyNormally();
    // Replies to requests for this exact path are cut off after their headers,
    // a transport failure for the client (curl 18); until replyNormally().
    void failRequestsTo(const std::string& path);
    // Nothing listens on the port, so connections are refused, until listenAgain().
    void stopListening() { server_.stopListening(); }
    void listenAgain() { server_.listenAgain(); }

private:
    std::function<void(httplib::Server&)> routes();

    struct Faults {
        std::optional<nlohmann::json> error;
        std::optional<std::string> body;
        int status = 200;
        std::chrono::milliseconds delay{0};
        std::set<std::string> cutPaths;
        std::map<std::string, nlohmann::json> pathErrors;
        std::map<std::string, std::pair<int, std::string>> pathReplies; // status, body
    };

    void answer(const std::string& method, const std::string& path, const std::string& body,
                const std::string& contentType, int& status, std::string& reply);
    bool isCut(const std::string& path) const;
    void deleteEventLocked(const std::string& path);
    void waitOrStop(std::chrono::milliseconds delay);

    mutable std::mutex mutex_;
    std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::string, nlohmann::json> data_;
    std::vector<Request> requests_;
    bool deleteEvents_ = false;
    Faults faults_;
    Local_Http_Server server_;  // last: stops before the members above go away
};
