/*
 * Keeps a lock-guarded map from message id to status. publish records an id as sent before handing
 * the message to the publisher, and the observer callback overwrites that status with the
 * confirmation's code. getStatus reads entries and remove drops them. A failed publish removes
 * only an entry it added itself.
 */
#include "app/publish_report_interactor.h"

#include <any>
#include <syslog.h>
#include <uuid/uuid.h>

#include "foundation/logger.h"

namespace {

// Status of a message handed to the publisher and not yet confirmed.
constexpr int kSent = -1;

std::string newUuid()
{
    uuid_t uuid;
    uuid_generate(uuid);
    // A UUID's text form is 36 characters plus the terminating zero.
    char text[37] = {};
    uuid_unparse(uuid, text);
    return text;
}

} // namespace

Publish_Report_Interactor::Publish_Report_Interactor(File_Put_Iface* publisher)
    : publisher_(publisher)
{
}

int Publish_Report_Interactor::publish(const std::string& properties, const std::string& payload,
                                       std::string& messageId)
{
    if (messageId.empty()) {
        messageId = newUuid();
    }

    // The entry goes in before the send: the confirmation may arrive on the
    // cloud's thread before publish returns, and must find it.
    bool inserted = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Publishing an id that is already outstanding leaves its entry and status as they were,
        // and inserted stays false.
        inserted = outstanding_.emplace(messageId, kSent).second;
    }

    const int result = publisher_->publish(properties, payload, messageId);
    if (result != 0) {
        // Erasing only our own insertion keeps a failed resend from dropping the status of an
        // earlier send with that id.
        if (inserted) {
            std::lock_guard<std::mutex> lock(mutex_);
            outstanding_.erase(messageId);
        }
        return result;
    }
    logMessage(LOG_DEBUG, "Storing message <%s> to outstanding list.", messageId.c_str());
    return 0;
}

std::size_t Publish_Report_Interactor::messageSize(const std::string& properties, const std::string& payload)
{
    return publisher_->messageSize(properties, payload);
}

int Publish_Report_Interactor::getStatus(const std::string& messageId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = outstanding_.find(messageId);
    return found == outstanding_.end() ? kNotFound : found->second;
}

int Publish_Report_Interactor::remove(const std::string& messageId)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = outstanding_.find(messageId);
    if (found == outstanding_.end()) {
        logMessage(LOG_DEBUG, "Message <%s> not found, can't delete.", messageId.c_str());
        return kNotFound;
    }
    logMessage(LOG_DEBUG, "Removing message <%s>", messageId.c_str());
    outstanding_.erase(found);
    return 0;
}

void Publish_Report_Interactor::update(Observable_Iface*, Observer_Argument* argument)
{
    Send_Confirmation confirmation;
    try {
        if (argument == nullptr) {
            // A null argument takes the same logged early return as a value of the wrong type.
            throw std::bad_any_cast();
        }
        confirmation = std::any_cast<Send_Confirmation>(argument->getValue());
    } catch (const std::bad_any_cast& error) {
        logMessage(LOG_ERR, "Failed to get values from observable publisher <%s>", error.what());
        return;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = outstanding_.find(confirmation.first);
    // Confirmations for ids already removed, or never published here, are ignored.
    if (found == outstanding_.end()) {
        return;
    }
    found->second = confirmation.second;
    logMessage(LOG_DEBUG, "Updated message <%s>  status <%d>", confirmation.first.c_str(),
               confirmation.second);
}
