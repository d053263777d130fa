#pragma once
// The machine's side of the device twin: its settings behind the local web
// service compared with and reported to the cloud, desired settings written to
// it, and the status documents that tell the cloud what happened. Every call
// builds its own web-service clients, so any thread may call them.

#include <string>

#include "foundation/web_service_address.h"

// True when the machine's settings equal the cached reported state, leaving out
// its "$version", "desiredStatus" and "fotaStatus"; false when either cannot be
// read or parsed.
bool twinStateMatches(std::string cachedTwin,
                      const Web_Service_Address& webService = Web_Service_Address());

// True when the machine's settings can be read and are an object: the web
// service answers, so desired settings can be written and reported.
bool machineTwinStateReadable(const Web_Service_Address& webService = Web_Service_Address());

// The reported document: the machine's settings with "desiredStatus" (stamped
// with "message_timestamp") and "fotaStatus" added when given; the empty text
// when the settings cannot be read.
std::string buildReportedTwin(std::string desiredStatus, std::string fotaStatus,
                              const Web_Service_Address& webService = Web_Service_Address());

// What writing a desired document came to: the desired-status document
// (overall outcome, the result of every item as a response tree, and the
// firmware answer), and whether a write got no answer of the web service
// (refused, reset, timed out, or a 5xx reply without an "error" member), so
// that the document was not applied as a whole. A write the service answered
// with an "error" member is the machine's refusal, part of the status.
struct Desired_Writes {
    std::string status;
    bool serviceUnanswered = false;
};
Desired_Writes writeDesiredTwin(const std::string& desired, int version, const std::string& fotaAnswer,
                                const Web_Service_Address& webService = Web_Service_Address());

// Writes each setting of the desired document to the machine and returns the
// desired-status document.
std::string applyDesiredTwin(std::string desired, int version, std::string fotaAnswer,
                             const Web_Service_Address& webService = Web_Service_Address());

// A desired-status document without a version: a twin status and detail, the
// detail's message followed by extra when extra is not empty.
std::string buildTwinStatus(int status, int detail, std::string extra);
