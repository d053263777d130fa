/*
 * Serves canned JSON for any GET or POST, records every request, and lets tests inject faults.
 * Each request goes through answer(), which logs it under mutex_, copies the fault settings, and
 * builds a {"data": ...} or {"error": ...} document from the stored data. It then applies the
 * overrides and waits out any delay with the lock released. POSTs to /events/{uuid}/update can
 * remove the matching recorded event.
 */
#include "tests/support/fake_web_service.h"

#include <httplib.h>

namespace {

// Only these four paths are served for GET; any other GET gets 404 with an error document, while a
// POST to any path is answered.
bool isResource(const std::string& path)
{
    return path == "/parameters" || path == "/images" || path == "/events" || path == "/histograms";
}

} // namespace

// Both constructors hand server_ the route installer from routes(), whose handlers capture this.
Fake_Web_Service::Fake_Web_Service() : server_(routes()) {}

Fake_Web_Service::Fake_Web_Service(int port) : server_(routes(), port) {}

std::function<void(httplib::Server&)> Fake_Web_Service::routes()
{
    return [this](httplib::Server& server) {
        // Every GET or POST, whatever its path, goes through answer() first, so a cut request is
        // still recorded and still waits out any delay.
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            int status = 200;
            std::string reply;
            answer(request.method, request.path, request.body, request.get_header_value("Content-Type"), status,
                   reply);
            response.status = status;
            if (isCut(request.path)) {
                // Announces the whole reply, sends one byte of it, then drops the connection.
                response.set_content_provider(reply.size() + 2, "application/json",
                                              [](size_t, size_t, httplib::DataSink& sink) {
                                                  sink.write("{", 1);
                                                  return false;
                                              });
                return;
            }
            response.set_content(reply, "application/json");
        };
        server.Get(".*", handler);
        server.Post(".*", handler);
    };
}

Fake_Web_Service::~Fake_Web_Service()
{
    {
        // Setting stopped_ and notifying makes a handler held by replyAfter return at once.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
}

void Fake_Web_Service::setData(const std::string& resource, const nlohmann::json& data)
{
    std::lock_guard<std::mutex> lock(mutex_);
    data_[resource] = data;
}

void Fake_Web_Service::deleteEventsOnUpdate()
{
    std::lock_guard<std::mutex> lock(mutex_);
    deleteEvents_ = true;
}

nlohmann::json Fake_Web_Service::recordedEvents() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto data = data_.find("/events");
    // Returns a copy of the RecordedEvents member set through setData("/events", ...), or an empty
    // array when there is none.
    if (data == data_.end() || !data->second.is_object() || !data->second.contains("RecordedEvents")) {
        return nlohmann::json::array();
    }
    return data->second["RecordedEvents"];
}

void Fake_Web_Service::deleteEventLocked(const std::string& path)
{
    const std::string prefix = "/events/";
    const std::string suffix = "/update";
    const auto data = data_.find("/events");
    // Caller holds mutex_. Acts only after deleteEventsOnUpdate() and only for paths of the form
    // /events/{uuid}/update; the length check makes the uuid at least one character, and
    // /events/ab12/update gives ab12.
    if (!deleteEvents_ || path.size() <= prefix.size() + suffix.size() || path.rfind(prefix, 0) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0 || data == data_.end() ||
        !data->second.is_object() || !data->second.contains("RecordedEvents")) {
        return;
    }
    const std::string uuid = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    nlohmann::json& events = data->second["RecordedEvents"];
    // Only the first event whose UUID matches is removed; erase invalidates the iterator, hence
    // the immediate return.
    for (auto event = events.begin(); event != events.end(); ++event) {
        if (event->is_object() && event->value("UUID", nlohmann::json()) == uuid) {
            events.erase(event);
            return;
        }
    }
}

std::vector<Fake_Web_Service::Request> Fake_Web_Service::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// posts() and getsOf() filter the copy that requests() takes, so they hold the lock only while
// copying.
std::vector<Fake_Web_Service::Request> Fake_Web_Service::posts() const
{
    std::vector<Request> posts;
    for (const Request& request : requests()) {
        if (request.method == "POST") {
            posts.push_back(request);
        }
    }
    return posts;
}

std::size_t Fake_Web_Service::getsOf(const std::string& path) const
{
    std::size_t count = 0;
    for (const Request& request : requests()) {
        count += request.method == "GET" && request.path == path ? 1 : 0;
    }
    return count;
}

void Fake_Web_Service::replyWithError(const nlohmann::json& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.error = error;
}

void Fake_Web_Service::replyWithErrorTo(const std::string& path, const nlohmann::json& error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.pathErrors[path] = error;
}

void Fake_Web_Service::replyWithBody(const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.body = body;
}

void Fake_Web_Service::replyWithStatus(int status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.status = status;
}

void Fake_Web_Service::replyWithStatusTo(const std::string& path, int status, const std::string& body)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.pathReplies[path] = {status, body};
}

void Fake_Web_Service::replyAfter(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.delay = delay;
}

void Fake_Web_Service::replyNormally()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Drops every injected fault at once: cut paths, the delay, and the global and per-path
    // errors, statuses and bodies.
    faults_ = Faults();
}

void Fake_Web_Service::failRequestsTo(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.cutPaths.insert(path);
}

bool Fake_Web_Service::isCut(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return faults_.cutPaths.count(path) != 0;
}

void Fake_Web_Service::answer(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& contentType, int& status, std::string& reply)
{
    Faults faults;
    nlohmann::json document = nlohmann::json::object();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back({method, path, body, contentType});
        // Faults are copied under the lock and applied after it, so changing them mid-request
        // affects only later requests.
        faults = faults_;
        // A POST deletes its event only when no fault would spoil its reply: status 200, with no
        // error, no body override, and no per-path error or reply.
        if (method == "POST" && faults.status == 200 && !faults.error && !faults.body &&
            faults.pathErrors.count(path) == 0 && faults.pathReplies.count(path) == 0) {
            deleteEventLocked(path);
        }
        if (method == "GET") {
            if (!isResource(path)) {
                status = 404;
                document["error"] = "no resource " + path;
            } else {
                const auto data = data_.find(path);
                document["data"] = data != data_.end() ? data->second : nlohmann::json::object();
            }
        }
    }
    // Overrides apply in order, with later ones winning: global error, per-path error, global
    // status when not 200, global body, then a per-path status and body replacing both. For
    // example, replyWithStatus(500) plus replyWithStatusTo("/images", 503, "x") gives GET /images
    // a 503 with body x.
    if (faults.error) {
        document["error"] = *faults.error;
    }
    const auto pathError = faults.pathErrors.find(path);
    if (pathError != faults.pathErrors.end()) {
        document["error"] = pathError->second;
    }
    if (faults.status != 200) {
        status = faults.status;
    }
    reply = faults.body ? *faults.body : document.dump();
    const auto pathReply = faults.pathReplies.find(path);
    if (pathReply != faults.pathReplies.end()) {
        status = pathReply->second.first;
        reply = pathReply->second.second;
    }
    // The delay runs after the reply is settled and without the lock, so other requests are
    // answered meanwhile.
    waitOrStop(faults.delay);
}

void Fake_Web_Service::waitOrStop(std::chrono::milliseconds delay)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns after delay or as soon as the destructor sets stopped_, whichever comes first.
    stopping_.wait_for(lock, delay, [this] { return stopped_; });
}
