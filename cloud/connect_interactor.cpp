/*
 * Drives the cloud object's connect attempts. connectWithBackoff loops until an attempt succeeds,
 * and update, called as an observer, swaps to the other endpoint. Both share endpoint_, so a
 * failed switch falls back to the backoff loop, which starts again on the primary.
 */
#include "cloud/connect_interactor.h"

#include <syslog.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/logger.h"

namespace {

void answer(Observable_Iface* subject, Observer_Argument* argument, const std::string& text,
            bool switched)
{
    if (argument != nullptr) {
        argument->set(text);
    }
    if (subject != nullptr) {
        subject->result = switched;
    }
}

} // namespace

Connect_Interactor::Connect_Interactor(Connect_Cloud_Iface* cloud, Sleeper_Iface& sleeper)
    : cloud_(cloud), sleeper_(sleeper)
{
}

int Connect_Interactor::connectWithBackoff()
{
    endpoint_ = 0;
    int failures = 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    for (;;) {
        const int result = cloud_->connect(endpoint_);
        if (result == 0) {
            return 0;
        }
        // Traced: attempts 1–6 go to the primary and 7–11 to the secondary. After that every
        // attempt goes to the primary, because failures is held at 9–10 and the wait range stays
        // at its widest.
        if (result == -1) {
            if (failures >= 10) {
                failures = 9;
                endpoint_ = 0;
            } else if (failures > 4) {
                endpoint_ = 1;
            }
            // 5 s times a random factor whose range doubles with each failure, up to 31.
            const int seconds = (std::rand() % ((2 << (failures % 5)) - 1) + 1) * 5;
            logMessage(LOG_ERR, "  Retrying in %ds...", seconds);
            sleeper_.sleepFor(std::chrono::seconds(seconds));
            ++failures;
        } else if (result == -2) {
            // That endpoint was not configured: the other one at once.
            if (endpoint_ == 1) {
                // No wait here; failures is set to the phase the other endpoint runs in, 9 for the
                // primary and 5 for the secondary.
                failures = 9;
                endpoint_ = 0;
            } else {
                failures = 5;
                endpoint_ = 1;
            }
        }
    }
}

int Connect_Interactor::disconnect()
{
    return cloud_->disconnect();
}

void Connect_Interactor::update(Observable_Iface* subject, Observer_Argument* argument)
{
    // Without both endpoint sets loaded there is nothing to switch to, and the link is left as it
    // is.
    if (!cloud_->endpointsLoaded()) {
        const std::string text = "Single endpoint or hard-coded endpoints in use, switching disabled.";
        answer(subject, argument, text, false);
        logMessage(LOG_ERR, "%s", text.c_str());
        return;
    }
    cloud_->disconnect();
    endpoint_ = 1 - endpoint_;
    if (cloud_->connect(endpoint_) == 0) {
        answer(subject, argument, "Endpoint switch to <" + std::to_string(endpoint_) + "> succeeded.",
               true);
        return;
    }
    const std::string text = "Failed to switch endpoints, failing back to standard connection logic";
    logMessage(LOG_ERR, "%s", text.c_str());
    // This resets endpoint_ to 0 and returns only once connected, so the answer is given only
    // after the link is back.
    connectWithBackoff();
    answer(subject, argument, text, false);
}
