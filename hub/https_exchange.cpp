/*
 * Runs each request as its own easy handle driven through one long-lived libcurl multi handle, so
 * cancel() can interrupt a transfer's poll with curl_multi_wakeup. request() configures the
 * handle, and transfer() performs it until it is done, fails or is cancelled. The status and
 * Retry-After are read only on success. cancelled_ stays set: once cancel() has run, every later
 * request() and waitFor() returns at once. A Transfer_State on request()'s stack carries the body
 * buffer and the onConnected hook to the two libcurl callbacks.
 */
#include "hub/https_exchange.h"

#include <syslog.h>

#include <algorithm>
#include <memory>

#include <curl/curl.h>

#include "foundation/logger.h"

namespace {

// A service answer larger than this is refused rather than held in memory.
constexpr std::size_t kMaxBody = 256 * 1024;
// Longest Retry-After honoured; more is taken as this.
constexpr long kMaxRetryAfterSeconds = 60;

// Shared with collectBody and connected through libcurl's user pointers. It lives on request()'s
// stack for the whole transfer.
struct Transfer_State {
    std::string* body;
    const std::function<void()>* onConnected;
    bool connected = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* user)
{
    auto* state = static_cast<Transfer_State*>(user);
    // Checks the running total, not the chunk. With kMaxBody 262144, a body at 260000 bytes still
    // takes a 2144-byte chunk, but one more byte after that is refused.
    if (state->body->size() + size * count > kMaxBody) {
        return 0; // ends the transfer with a write error
    }
    state->body->append(data, size * count);
    return size * count;
}

int connected(void* user, char*, char*, int, int)
{
    auto* state = static_cast<Transfer_State*>(user);
    // The flag keeps the hook to one call per request, even if libcurl calls the pre-request
    // callback again.
    if (!state->connected && *state->onConnected) {
        state->connected = true;
        (*state->onConnected)();
    }
    return CURL_PREREQFUNC_OK;
}

long retryAfter(CURL* easy)
{
    curl_header* header = nullptr;
    if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &header) != CURLHE_OK) {
        return -1;
    }
    const std::string value = header->value;
    // Nine digits at most keeps stol within the range of long. Example: "120" gives 60, while
    // "abc" or an empty value gives -1.
    if (value.empty() || value.size() > 9 ||
        !std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        return -1; // an HTTP date is not used by this service
    }
    return std::min(std::stol(value), kMaxRetryAfterSeconds);
}

} // namespace

Https_Exchange::Https_Exchange(const Provisioning_Settings& settings)
    : settings_(settings), multi_(curl_multi_init())
{
}

Https_Exchange::~Https_Exchange()
{
    if (multi_ != nullptr) curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void Https_Exchange::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    // The flag is set under the mutex before notifying, so waitFor() cannot miss it between its
    // check and its wait. The multi wakeup interrupts a transfer blocked in curl_multi_poll.
    wake_.notify_all();
    if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool Https_Exchange::waitFor(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // True when the full duration elapsed. Because of the predicate, a spurious wake-up leaves it
    // waiting.
    return !wake_.wait_for(lock, duration, [this] { return cancelled_.load(); });
}

Https_Exchange::Outcome Https_Exchange::request(const std::string& method, const std::string& url,
                                                const std::vector<std::string>& headers,
                                                const std::string& body, Https_Response& response,
                                                const std::function<void()>& onConnected)
{
    // Reset first, so a failed or cancelled request leaves no stale status, body or Retry-After.
    response = Https_Response();
    if (cancelled_) return Outcome::CANCELLED;
    if (multi_ == nullptr) return Outcome::FAILED;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    curl_slist* list = nullptr;
    for (const std::string& line : headers) {
        list = curl_slist_append(list, line.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(list,
                                                                          curl_slist_free_all);
    curl_slist* connectTo = nullptr;
    if (!settings_.connectTo.empty()) {
        connectTo = curl_slist_append(nullptr, settings_.connectTo.c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> connectToList(connectTo,
                                                                             curl_slist_free_all);
    // Checked only after the three unique_ptrs exist, so any list already built is freed on this
    // return. A header list still null despite given lines means curl_slist_append failed.
    if (easy == nullptr || (!headers.empty() && list == nullptr)) return Outcome::FAILED;

    Transfer_State state{&response.body, &onConnected};
    CURL* curl = easy.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Restricts libcurl to HTTPS, so a URL of any other scheme is not fetched.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps libcurl from using signals, as needed when it runs on a thread other than the main
    // one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (method == "GET") {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        // POSTFIELDS keeps only a pointer, so body must outlive the transfer. It does, because
        // transfer() finishes before request() returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.requestTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, connected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &state);
    if (connectTo != nullptr) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());

    const Outcome outcome = transfer(curl);
    if (outcome == Outcome::DONE) {
        // Read only after DONE. A 4xx or 5xx answer still counts as DONE and is left to the
        // caller.
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
        response.retryAfterSeconds = retryAfter(curl);
    }
    return outcome;
}

Https_Exchange::Outcome Https_Exchange::transfer(void* easy)
{
    CURLM* multi = static_cast<CURLM*>(multi_);
    CURL* curl = static_cast<CURL*>(easy);
    // Added for this transfer only and removed at the end, so the multi handle serves one request
    // at a time.
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return Outcome::FAILED;
    Outcome outcome = Outcome::FAILED;
    int running = 1;
    while (true) {
        if (cancelled_) {
            outcome = Outcome::CANCELLED;
            break;
        }
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        if (running == 0) {
            int left = 0;
            CURLMsg* message = curl_multi_info_read(multi, &left);
            // A missing message, or one that is not CURLMSG_DONE, counts as a failure through
            // CURLE_FAILED_INIT.
            const CURLcode result = message != nullptr && message->msg == CURLMSG_DONE
                                        ? message->data.result
                                        : CURLE_FAILED_INIT;
            if (result == CURLE_OK) {
                outcome = Outcome::DONE;
            } else {
                logMessage(LOG_ERR, "Provisioning: request failed: %s", curl_easy_strerror(result));
            }
            break;
        }
        // Woken early by cancel().
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
    // Runs on every exit from the loop, cancellation included, so the multi handle no longer
    // refers to the easy handle that request() frees.
    curl_multi_remove_handle(multi, curl);
    return outcome;
}
