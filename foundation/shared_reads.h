#pragma once
// Lets the parts of one report share what the local web service answered:
// while a Shared_Reads::Scope is alive on a thread, a reply kept there for a
// URL is found again by the next reader of that URL on that thread, so a
// resource that several parts read is asked for once per report. Nothing
// outlives the outermost scope: the next report reads fresh values.

#include <map>
#include <string>

#include <nlohmann/json.hpp>

class Shared_Reads {
public:
    // One report's reads on this thread for the guard's life; guards may nest.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // True while a scope is alive on this thread.
    static bool active();
    // The reply kept for url in this thread's scope, or null. Readers copy
    // out of it and leave it as it is for the next one.
    static nlohmann::json* find(const std::string& url);
    // Keeps reply for url until the outermost scope ends and returns the kept
    // reply; only while active().
    static nlohmann::json& keep(const std::string& url, nlohmann::json&& reply);
};
