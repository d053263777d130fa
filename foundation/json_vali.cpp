#include "foundation/json_vali.h"

#include <algorithm>
#include <sys/stat.h>
#include <syslog.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/utils/file_utils.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/parsed_report_slot.h"
#include "foundation/read_json_file.h"
#include "foundation/schema_build.h"
#include "foundation/single_pass_schema.h"

namespace {

std::string pathOfUri(const std::string& uri)
{
    std::string path;
    return fileReferencePath(uri, path) ? path : uri;
}

// What tells a changed file from the one a schema was built with.
struct File_Stamp {
    std::string path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedNs = 0;

    static File_Stamp of(const std::string& path)
    {
        File_Stamp stamp;
        stamp.path = path;
        struct stat status {};
        if (stat(path.c_str(), &status) == 0) {
            stamp.exists = true;
            stamp.device = status.st_dev;
            stamp.inode = status.st_ino;
            stamp.size = status.st_size;
            stamp.modifiedNs = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL +
                               status.st_mtim.tv_nsec;
        }
        return stamp;
    }

    bool operator==(const File_Stamp& other) const
    {
        return path == other.path && exists == other.exists && device == other.device &&
               inode == other.inode && size == other.size && modifiedNs == other.modifiedNs;
    }
};

// The single-pass form of document, or null when it has none. Its references
// are those of the full schema just built from documents.
std::unique_ptr<valijson::Schema> buildSinglePass(const nlohmann::json& document, Schema_Documents& documents,
                                                  std::vector<File_Stamp>& files)
{
    const std::optional<nlohmann::json> singlePass =
        singlePassSchema(document, [&files](const std::string& path) { files.push_back(File_Stamp::of(path)); });
    if (!singlePass) {
        return nullptr;
    }
    // The full schema has just been built from the same documents: this cannot
    // fail where that did not, and if it does, validation simply takes the
    // full schema alone.
    try {
        auto schema = std::make_unique<valijson::Schema>();
        populateBoundedSchema(*singlePass, *schema, documents);
        return schema;
    } catch (const std::exception&) {
        return nullptr;
    }
}

// True when the single-pass schema accepts payload; false when it does not, or
// when there is none.
bool acceptedInOnePass(const valijson::Schema* singlePass, const nlohmann::json& payload)
{
    if (singlePass == nullptr) {
        return false;
    }
    try {
        valijson::Validator validator;
        const valijson::adapters::NlohmannJsonAdapter payloadAdapter(payload);
        return validator.validate(*singlePass, payloadAdapter, nullptr);
    } catch (const std::exception&) {
        return false; // the full validation reports it
    }
}

std::string joinContext(const std::vector<std::string>& context)
{
    std::string joined;
    for (const std::string& part : context) {
        joined += part;
    }
    return joined;
}

} // namespace

// A schema text built into a valijson schema, with the files it referenced.
struct Json_Vali::Built_Schema {
    std::string text;
    std::vector<File_Stamp> files;
    valijson::Schema schema;
    // Accepts the same documents as schema, checking each member once; null
    // when the schema repeats nothing. Asked first; schema then gives the errors.
    std::unique_ptr<valijson::Schema> singlePass;

    bool stillCurrent(const std::string& schemaText) const
    {
        if (text != schemaText) {
            return false;
        }
        return std::all_of(files.begin(), files.end(),
                           [](const File_Stamp& file) { return File_Stamp::of(file.path) == file; });
    }
};

// The result of one validation: the errors (joined context, description) in
// valijson's order, and the texts it was made on.
struct Json_Vali::Outcome {
    std::string schemaText;
    std::string payloadText;
    nlohmann::json payload;
    // valijson's verdict: it refuses some documents without recording an error.
    bool valid = true;
    std::vector<std::pair<std::string, std::string>> errors;
};

Json_Vali::Json_Vali() = default;
Json_Vali::~Json_Vali() = default;

std::shared_ptr<const Json_Vali::Built_Schema> Json_Vali::cachedSchema(const std::string& schemaText)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return schema_ && schema_->stillCurrent(schemaText) ? schema_ : nullptr;
}

std::shared_ptr<const Json_Vali::Built_Schema> Json_Vali::buildSchema(const std::string& schemaText,
                                                                       const nlohmann::json& document)
{
    auto built = std::make_shared<Built_Schema>();
    built->text = schemaText;
    auto* files = &built->files;
    Schema_Documents documents(
        [files](const std::string& uri) { files->push_back(File_Stamp::of(pathOfUri(uri))); });
    try {
        populateBoundedSchema(document, built->schema, documents);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Exception when trying to populate schema. Message: %s", error.what());
        return nullptr;
    }
    built->singlePass = buildSinglePass(document, documents, built->files);
    std::lock_guard<std::mutex> lock(mutex_);
    schema_ = built;
    return built;
}

bool Json_Vali::run(const std::string& schemaText, const std::string& payloadText, Outcome& outcome)
{
    std::shared_ptr<const Built_Schema> built = cachedSchema(schemaText);
    nlohmann::json schemaDocument;
    if (built == nullptr && !parseJsonLogged(schemaText, schemaDocument, [&] {
            return "Exception when trying to parse fs schema <" + schemaText + ">.";
        })) {
        return false;
    }
    nlohmann::json& payload = outcome.payload;
    if (!Parsed_Report_Slot::shared().take(payloadText, payload) &&
        !parseJsonLogged(payloadText, payload, [&] {
            return "Exception when trying to parse target doc <" + payloadText + ">.";
        })) {
        return false;
    }
    if (built == nullptr) {
        built = buildSchema(schemaText, schemaDocument);
        if (built == nullptr) {
            return false;
        }
    }

    if (acceptedInOnePass(built->singlePass.get(), payload)) {
        return true;
    }
    valijson::ValidationResults results;
    try {
        valijson::Validator validator;
        const valijson::adapters::NlohmannJsonAdapter payloadAdapter(payload);
        outcome.valid = validator.validate(built->schema, payloadAdapter, &results);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Exception when trying to validate payload. Message: %s", error.what());
        return false;
    }
    for (const valijson::ValidationResults::Error& error : results) {
        outcome.errors.emplace_back(joinContext(error.context), error.description);
    }
    return true;
}

int Json_Vali::validate(const std::string& schema, const std::string& payload)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lastFailure_.reset();
    }
    auto outcome = std::make_unique<Outcome>();
    if (!run(schema, payload, *outcome)) {
        return -1;
    }
    if (outcome->valid) {
        return 0;
    }
    logMessage(LOG_ERR, "When validating payload <%s>", payload.c_str());
    unsigned number = 0;
    for (const auto& [context, description] : outcome->errors) {
        ++number;
        const char* prefix = number == 1 ? "Json validation failure. " : "Json validation failure cont. ";
        const std::string line = prefix + std::string("Error #") + std::to_string(number) +
                                 ". Context: " + context + ". Description: " + description + ".";
        logMessage(LOG_ERR, "%s", line.c_str());
    }
    // Kept for the event filter, which asks for these contexts and reads the
    // report next.
    Parsed_Report_Slot::shared().keep(payload, std::move(outcome->payload));
    outcome->payload = nullptr;
    outcome->schemaText = schema;
    outcome->payloadText = payload;
    std::lock_guard<std::mutex> lock(mutex_);
    lastFailure_ = std::move(outcome);
    return -1;
}

int Json_Vali::collectErrorContexts(const std::string& schema, const std::string& payload,
                                    std::vector<std::string>& contexts)
{
    std::unique_ptr<Outcome> outcome;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lastFailure_ && lastFailure_->schemaText == schema && lastFailure_->payloadText == payload) {
            outcome = std::move(lastFailure_);
        }
    }
    if (outcome == nullptr) {
        outcome = std::make_unique<Outcome>();
        if (!run(schema, payload, *outcome)) {
            return -1;
        }
    }
    for (const auto& error : outcome->errors) {
        const std::string& context = error.first;
        if (std::find(contexts.begin(), contexts.end(), context) == contexts.end()) {
            logMessage(LOG_DEBUG, "Found context <%s>", context.c_str());
            contexts.push_back(context);
        }
    }
    return static_cast<int>(contexts.size());
}

const nlohmann::json* fetchJsonDocument(const std::string& uri)
{
    // Parsed within the same nesting bound as the schema text: valijson builds
    // a referenced document by recursion, a level at a time.
    std::string text;
    auto document = std::make_unique<nlohmann::json>();
    if (!valijson::utils::loadFile(pathOfUri(uri), text) || !parseJsonWithinDepth(text, *document)) {
        logMessage(LOG_ERR, "Failed to get json file <%s>", uri.c_str());
        return nullptr;
    }
    return document.release();
}

void freeJsonDocument(const nlohmann::json* document)
{
    delete document;
}
