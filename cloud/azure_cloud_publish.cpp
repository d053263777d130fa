/*
 * Builds device-to-cloud messages and hands them to the hub client, tracking the sends that carry
 * a message id until their confirmation arrives. makeMessage turns an "&"-separated property
 * string and a payload into a {"data": ...} message. The payload is base64 when a
 * "compressed=true" pair is present and JSON-escaped otherwise, and the current stage is stamped
 * on the message. sendEvent records an id'd send in pendingSends_ before sending. Its confirmation
 * callback reads the id, tells every observer added by addObserver, then erases the record.
 */
#include "cloud/azure_cloud.h"

#include <syslog.h>

#include <cstdio>
#include <utility>

#include "foundation/base64.h"
#include "foundation/logger.h"

namespace {

// The payload as the content of a JSON string: quotes, backslashes and
// control characters escaped, every other byte unchanged.
std::string escapeJsonString(const std::string& text)
{
    std::string escaped;
    // Room for the text plus an eighth, so a few escapes rarely force regrowth; 80 bytes reserve
    // 90.
    escaped.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                // Eight bytes hold the six characters of the escape and the terminator.
                char code[8];
                std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                escaped += code;
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

// The "&"-separated pairs, empty pieces kept.
std::vector<std::string> splitPairs(const std::string& properties)
{
    std::vector<std::string> pairs;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = properties.find('&', start);
        // When no "&" is left, end is npos and substr takes the rest; "a&&b" gives "a", "", "b",
        // and an empty string gives one empty piece.
        pairs.push_back(properties.substr(start, end - start));
        if (end == std::string::npos) {
            return pairs;
        }
        start = end + 1;
    }
}

// The client's result, or kNoClient when there was no client to call.
int publishResult(const std::optional<Hub_Result>& sent)
{
    // An empty optional means no client was installed, and the caller gets kNoClient instead of a
    // client code.
    return sent ? static_cast<int>(*sent) : File_Put_Iface::kNoClient;
}

} // namespace

void Azure_Cloud::addObserver(Observer_Iface* observer)
{
    std::lock_guard<std::mutex> lock(observersMutex_);
    observers_.push_back(observer);
}

int Azure_Cloud::publish(std::string properties, std::string payload, std::string messageId)
{
    // An empty messageId sends the message with no confirmation tracking.
    return sendEvent(messageId, makeMessage(properties, payload));
}

std::size_t Azure_Cloud::messageSize(const std::string& properties, const std::string& payload)
{
    // Built exactly as publish builds it, so the figure reflects the escaping or base64 of the
    // same input.
    return makeMessage(properties, payload).size();
}

Hub_Message Azure_Cloud::makeMessage(const std::string& properties, const std::string& payload)
{
    const std::vector<std::string> pairs = splitPairs(properties);
    bool compressed = false;
    for (const std::string& pair : pairs) {
        // Only this exact text turns on base64; "compressed=TRUE" or "compressed = true" leave the
        // payload escaped.
        if (pair == "compressed=true") {
            compressed = true;
            break;
        }
    }
    // Escaping keeps quotes and control bytes in the payload from breaking the JSON wrapper.
    const std::string encoded = compressed ? base64Encode(payload) : escapeJsonString(payload);
    Hub_Message message = Hub_Message::createFromString("{\"data\": \"" + encoded + "\"}");

    // A pair without "=" is both name and value; refused names are skipped.
    for (const std::string& pair : pairs) {
        const std::string::size_type equals = pair.find('=');
        if (equals == std::string::npos) {
            message.setProperty(pair, pair);
        } else {
            // Split at the first "=", so "a=b=c" gives name "a" and value "b=c".
            message.setProperty(pair.substr(0, equals), pair.substr(equals + 1));
        }
    }
    std::string stage;
    {
        // The stage is copied under endpointMutex_ because connect rewrites it.
        std::lock_guard<std::mutex> lock(endpointMutex_);
        stage = currentStage_;
    }
    message.setProperty("stage", stage);
    return message;
}

int Azure_Cloud::sendEvent(const std::string& messageId, const Hub_Message& message)
{
    if (messageId.empty()) {
        return publishResult(clientSendEvent(message, nullptr));
    }
    Pending_List::iterator record;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The record is inserted before the send, since the confirmation callback holds this
        // iterator and may run before the send returns.
        record = pendingSends_.insert(pendingSends_.end(), Pending_Send_Context{this, messageId});
    }
    const int result = publishResult(clientSendEvent(
        message, [this, record](Hub_Confirmation confirmation) { onSendConfirmation(confirmation, record); }));
    // A failed or client-less send erases its record at once.
    if (result != 0) {
        logMessage(LOG_ERR, "Failed to publish async message. Sdk returns <%d>", result);
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pendingSends_.erase(record);
    }
    return result;
}

void Azure_Cloud::onSendConfirmation(Hub_Confirmation result, Pending_List::iterator record)
{
    std::string messageId;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The id is copied under the lock and used outside it.
        messageId = record->messageId;
    }
    logMessage(LOG_DEBUG, "Confirmation callback received for message %s with result %s", messageId.c_str(),
               confirmationResultName(static_cast<int>(result)));

    std::vector<Observer_Iface*> observers;
    {
        std::lock_guard<std::mutex> lock(observersMutex_);
        // Observers are copied so that update() runs without observersMutex_, and an observer may
        // call addObserver without blocking.
        observers = observers_;
    }
    for (Observer_Iface* observer : observers) {
        Observer_Argument argument;
        argument.set(Send_Confirmation{messageId, static_cast<int>(result)});
        // Each observer gets an argument of its own.
        observer->update(this, &argument);
    }

    std::lock_guard<std::mutex> lock(pendingMutex_);
    // The record goes only after every observer has been told.
    pendingSends_.erase(record);
}
