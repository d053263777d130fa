/*
 * Passes one parsed JSON document, paired with its source text, between code on the same thread; a
 * document is kept only while an Interest lives on that thread, and take succeeds only for the
 * same text.
 */
#include "foundation/parsed_json_handoff.h"

namespace {

struct Slot {
    int interests = 0;
    bool full = false;
    std::string text;
    nlohmann::json document;

    void drop()
    {
        full = false;
        std::string().swap(text);
        document = nullptr;
    }
};

Slot& threadSlot()
{
    thread_local Slot slot;
    return slot;
}

} // namespace

Parsed_Json_Handoff::Interest::Interest()
{
    ++threadSlot().interests;
}

Parsed_Json_Handoff::Interest::~Interest()
{
    Slot& slot = threadSlot();
    --slot.interests;
    // Ending any interest empties the slot, even when outer interests remain.
    slot.drop();
}

bool Parsed_Json_Handoff::wanted()
{
    return threadSlot().interests > 0;
}

void Parsed_Json_Handoff::offer(const std::string& text, nlohmann::json&& document)
{
    Slot& slot = threadSlot();
    slot.drop();
    if (slot.interests == 0) {
        return;
    }
    slot.text = text; // may throw: the slot stays empty
    slot.document = std::move(document);
    slot.full = true;
}

bool Parsed_Json_Handoff::take(const std::string& text, nlohmann::json& out)
{
    Slot& slot = threadSlot();
    if (!slot.full) {
        return false;
    }
    const bool matches = slot.text == text;
    if (matches) {
        out = std::move(slot.document);
    }
    // A take empties the slot whether or not the text matched.
    slot.drop();
    return matches;
}
