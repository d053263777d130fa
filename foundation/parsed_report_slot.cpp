/*
 * A single process-wide slot holds one text and its parsed document behind a mutex. keep replaces
 * whatever is held, and take hands the document out only when the text matches exactly, emptying
 * the slot.
 */
#include "foundation/parsed_report_slot.h"

Parsed_Report_Slot& Parsed_Report_Slot::shared()
{
    static Parsed_Report_Slot slot;
    return slot;
}

void Parsed_Report_Slot::keep(const std::string& text, nlohmann::json document)
{
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = text;
    document_ = std::move(document);
    full_ = true;
}

bool Parsed_Report_Slot::take(const std::string& text, nlohmann::json& out)
{
    // The document is moved into this local so that the copy into out happens after the lock is
    // released.
    nlohmann::json document;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!full_ || text_ != text) {
            return false;
        }
        document = std::move(document_);
        document_ = nullptr;
        text_.clear();
        text_.shrink_to_fit();
        full_ = false;
    }
    out = std::move(document);
    return true;
}
