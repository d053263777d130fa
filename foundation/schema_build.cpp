#include "foundation/schema_build.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <pthread.h>
#include <set>
#include <stdexcept>
#include <utility>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/internal/json_pointer.hpp>
#include <valijson/internal/json_reference.hpp>
#include <valijson/internal/uri.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>

#include "foundation/json_vali.h"

namespace {

using valijson::adapters::NlohmannJsonAdapter;

// Stack the library may take while it resolves references: at most this, far
// more than a report schema needs (a level of nesting takes about 2 KiB in an
// optimised build), and at most half of what the thread has left, so that the
// levels below the last reference and the unwinding still fit.
constexpr std::uintptr_t kMaxStackBudget = 1024 * 1024;
// The budget when the thread's stack cannot be told: that of a small stack.
constexpr std::uintptr_t kUnknownStackBudget = 128 * 1024;
// References the root may lead through before it reaches a schema.
constexpr std::size_t kMaxRootReferences = 64;

const char* const kTooDeep =
    "references nest too deeply to resolve: a $ref leads back to itself or through too long a chain";

// The "$ref" of node, when it has a text one (the library refuses any other).
std::optional<std::string> referenceOf(const NlohmannJsonAdapter& node)
{
    if (!node.isObject()) {
        return std::nullopt;
    }
    const NlohmannJsonAdapter::Object object = node.getObject();
    const auto found = object.find("$ref");
    std::string reference;
    if (found == object.end() || !found->second.getString(reference)) {
        return std::nullopt;
    }
    return reference;
}

// The library first follows the root's chain of references, with its own
// reading of each: a URI with a scheme (or a URN) fetches that document,
// anything else stays in the current one, and the pointer loses any trailing
// "/". This follows the chain the same way (with the library's own functions)
// and refuses one that comes back to where it has been or goes on too long.
// Where the library would fail on its own, this stops and lets it.
void checkRootChain(const nlohmann::json& document, Schema_Documents& documents)
{
    namespace json_reference = valijson::internal::json_reference;
    namespace uri = valijson::internal::uri;
    const nlohmann::json* current = &document;
    std::string currentUri; // "" for the schema itself
    std::optional<NlohmannJsonAdapter> node(std::in_place, document);
    std::set<std::pair<std::string, std::string>> followed; // (current document, reference)
    for (std::optional<std::string> reference = referenceOf(*node); reference; reference = referenceOf(*node)) {
        if (!followed.emplace(currentUri, *reference).second) {
            throw std::runtime_error("$ref <" + *reference + "> resolves to itself");
        }
        if (followed.size() > kMaxRootReferences) {
            throw std::runtime_error(kTooDeep);
        }
        const std::optional<std::string> documentUri = json_reference::getJsonReferenceUri(*reference);
        if (documentUri && (uri::isUriAbsolute(*documentUri) || uri::isUrn(*documentUri))) {
            current = documents.fetch(*documentUri);
            if (current == nullptr) {
                return;
            }
            currentUri = *documentUri;
        }
        std::string pointer = json_reference::getJsonReferencePointer(*reference).value_or("");
        pointer.erase(pointer.find_last_not_of('/') + 1);
        try {
            node.emplace(valijson::internal::json_pointer::resolveJsonPointer(NlohmannJsonAdapter(*current),
                                                                              pointer));
        } catch (const std::exception&) {
            return;
        }
    }
}

std::uintptr_t distance(std::uintptr_t from, std::uintptr_t to)
{
    return from > to ? from - to : to - from;
}

// The stack the calling thread has left below here (stacks grow down on every
// target); 0 when it cannot be told.
std::uintptr_t stackLeftBelow(std::uintptr_t here)
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) {
        return 0;
    }
    void* lowest = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    const auto bottom = reinterpret_cast<std::uintptr_t>(lowest);
    return known && here > bottom ? here - bottom : 0;
}

// The stack the library may take from here on.
std::uintptr_t stackBudget(std::uintptr_t here)
{
    const std::uintptr_t left = stackLeftBelow(here);
    return left == 0 ? kUnknownStackBudget : std::min(kMaxStackBudget, left / 2);
}

// The library's draft 7 parser, stopped once the references it follows below
// the root have taken more stack than stackBudget allows: it asks
// resolveDocumentUri at every reference, and a recursion that does not end
// passes one again and again (any other recursion goes down the finite
// document).
class Bounded_Schema_Parser : public valijson::SchemaParser {
public:
    Bounded_Schema_Parser() : SchemaParser(kDraft7) {}

    void populate(const nlohmann::json& document, valijson::Schema& schema, Schema_Documents& documents)
    {
        start_ = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
        budget_ = stackBudget(start_);
        populateSchema(
            NlohmannJsonAdapter(document), schema,
            [&documents](const std::string& uri) { return documents.fetch(uri); },
            [](const nlohmann::json*) {}); // documents holds them
    }

private:
    std::optional<std::string> resolveDocumentUri(const std::optional<std::string>& scope,
                                                  const std::optional<std::string>& documentUri) override
    {
        if (distance(start_, reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0))) > budget_) {
            throw std::runtime_error(kTooDeep);
        }
        // The library's rule: without a scope the URI stands as it is; without
        // a URI the scope stands; a URI with a scheme or a URN replaces the
        // scope, and any other is added to it.
        namespace uri = valijson::internal::uri;
        if (!scope) {
            return documentUri;
        }
        if (!documentUri) {
            return scope;
        }
        if (uri::isUriAbsolute(*documentUri) || uri::isUrn(*documentUri)) {
            return documentUri;
        }
        return uri::resolveRelativeUri(*scope, *documentUri);
    }

    std::uintptr_t start_ = 0;
    std::uintptr_t budget_ = 0;
};

} // namespace

Schema_Documents::Schema_Documents(std::function<void(const std::string& uri)> beforeFetch)
    : beforeFetch_(std::move(beforeFetch))
{
}

Schema_Documents::~Schema_Documents()
{
    for (const auto& entry : documents_) {
        freeJsonDocument(entry.second);
    }
}

const nlohmann::json* Schema_Documents::fetch(const std::string& uri)
{
    const auto [entry, added] = documents_.emplace(uri, nullptr);
    if (added) {
        beforeFetch_(uri);
        entry->second = fetchJsonDocument(uri);
    }
    return entry->second;
}

void populateBoundedSchema(const nlohmann::json& document, valijson::Schema& schema,
                           Schema_Documents& documents)
{
    checkRootChain(document, documents);
    Bounded_Schema_Parser().populate(document, schema, documents);
}
