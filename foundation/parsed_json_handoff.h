#pragma once
// Lets a reader that has just parsed a document and written one of its values
// out as text hand the parsed value to the consumer on the same thread that
// parses exactly that text next, so the text is not parsed a second time.
// Per thread, at most one document, and only while a consumer on that thread
// holds a Parsed_Json_Handoff::Interest: readers elsewhere hold no memory.

#include <string>

#include <nlohmann/json.hpp>

class Parsed_Json_Handoff {
public:
    // A consumer's interest on this thread for the guard's life; guards may
    // nest. Each guard's end drops whatever is still held.
    class Interest {
    public:
        Interest();
        ~Interest();
        Interest(const Interest&) = delete;
        Interest& operator=(const Interest&) = delete;
    };

    // True while an Interest is alive on this thread: only then is an offer kept.
    static bool wanted();
    // document is the parsed form of text. Kept (replacing any earlier offer)
    // while wanted(); dropped otherwise.
    static void offer(const std::string& text, nlohmann::json&& document);
    // True, with the document moved into out, when the held document was
    // offered with exactly this text; out is left alone otherwise. Either way
    // the slot is empty afterwards: an offer is meant for the very next parse.
    static bool take(const std::string& text, nlohmann::json& out);
};
