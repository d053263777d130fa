/*
 * Each thread keeps a nesting count of scopes and a map of replies by URL. The map is cleared only
 * when a scope's destructor brings the count back to zero.
 */
#include "foundation/shared_reads.h"

namespace {

struct Thread_Reads {
    int scopes = 0;
    std::map<std::string, nlohmann::json> replies;
};

Thread_Reads& threadReads()
{
    thread_local Thread_Reads reads;
    return reads;
}

} // namespace

Shared_Reads::Scope::Scope()
{
    ++threadReads().scopes;
}

Shared_Reads::Scope::~Scope()
{
    Thread_Reads& reads = threadReads();
    if (--reads.scopes == 0) {
        reads.replies.clear();
    }
}

bool Shared_Reads::active()
{
    return threadReads().scopes > 0;
}

nlohmann::json* Shared_Reads::find(const std::string& url)
{
    Thread_Reads& reads = threadReads();
    const auto found = reads.replies.find(url);
    return found == reads.replies.end() ? nullptr : &found->second;
}

nlohmann::json& Shared_Reads::keep(const std::string& url, nlohmann::json&& reply)
{
    // operator[] creates the entry or overwrites an earlier reply for the same URL. Nothing here
    // checks the scope count.
    nlohmann::json& kept = threadReads().replies[url];
    kept = std::move(reply);
    return kept;
}
