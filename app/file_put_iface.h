#pragma once
// Publishing one device-to-cloud event; the cloud object implements it. Sends
// that carry a message id are confirmed later through the cloud object's
// observers, with a Send_Confirmation as the argument's value.

#include <cstddef>
#include <string>
#include <utility>

class File_Put_Iface {
public:
    // publish's result when the cloud had no hub client to hand the message
    // to (between two connections, as during an endpoint switch): nothing was
    // refused, and the same message may go out once a client is back.
    static constexpr int kNoClient = -2;

    virtual ~File_Put_Iface() = default;
    // Hands the message to the cloud for sending; 0 when accepted, kNoClient,
    // else the cloud's nonzero result. An empty message id sends untracked.
    virtual int publish(std::string properties, std::string payload, std::string messageId) = 0;
    // The bytes the hub counts against its message limit (body and
    // properties) for the message publish would make of these.
    virtual std::size_t messageSize(const std::string& properties, const std::string& payload) = 0;
};

// What a send confirmation carries: the message id and the confirmation result
// (0 delivered, above 0 the cloud's failure result).
using Send_Confirmation = std::pair<std::string, int>;
