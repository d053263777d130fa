#pragma once
// One request at a time to an HTTPS service, with connect and total time-outs,
// that another thread can cancel at once (the transfer and any wait between
// requests end, and no further request starts).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hub/provisioning_settings.h"

struct Https_Response {
    long status = 0;
    std::string body;
    // Seconds from a Retry-After header; -1 without one.
    long retryAfterSeconds = -1;
};

class Https_Exchange {
public:
    enum class Outcome { DONE, FAILED, CANCELLED };

    explicit Https_Exchange(const Provisioning_Settings& settings);
    ~Https_Exchange();
    Https_Exchange(const Https_Exchange&) = delete;
    Https_Exchange& operator=(const Https_Exchange&) = delete;

    // Sends method to url with the header lines and the body (none for GET); DONE with the
    // answer whatever its status. onConnected runs once the connection (TLS
    // included) stands, before the request goes out.
    Outcome request(const std::string& method, const std::string& url,
                    const std::vector<std::string>& headers, const std::string& body,
                    Https_Response& response, const std::function<void()>& onConnected = {});
    // Waits, unless cancelled first; false when cancelled.
    bool waitFor(std::chrono::milliseconds duration);
    // From any thread.
    void cancel();
    bool cancelled() const { return cancelled_; }

private:
    Outcome transfer(void* easy);

    const Provisioning_Settings settings_;
    void* multi_;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};
