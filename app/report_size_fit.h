#pragma once
// Keeps an operational report within the hub's message limit. After a long
// outage the machine's web service holds more recorded events than one
// message can carry; such a report is made again with the oldest events whose
// message fits, and the others wait for later reports. The report as
// generated is cut the same way, so a delivered report removes from the web
// service only the events it carried.

#include <cstddef>
#include <functional>
#include <string>

#include "foundation/report_document.h"

class Report_Size_Fit {
public:
    // The bytes the hub counts for the message that carries a payload.
    using Weigher = std::function<std::size_t(const std::string& payload)>;

    struct Outcome {
        bool cut = false;        // the report was made again with fewer events
        std::size_t carried = 0; // events of the generated report it carries now
        std::size_t waiting = 0; // events left for later reports
    };

    Report_Size_Fit(std::size_t limit, Weigher weigher);

    // outgoing holds the payload: ready, compressed with its compressor of
    // compressionName (none when empty). ready is the report before
    // compression: generated's own text, or that text after mediation dropped
    // some events. When the payload's message is over the limit, generated
    // and outgoing are made again with the oldest events (the web service
    // lists them oldest first) whose message fits; an event that alone makes
    // the message too large is logged and left out. Nothing changes when the
    // message fits, or when the report without any event is still too large.
    Outcome fit(Report_Document& generated, const std::string& ready, Report_Document& outgoing,
                const std::string& compressionName) const;

private:
    std::size_t limit_;
    Weigher weigher_;
};
