#include "foundation/json_vali.h"

#include <algorithm>
#include <syslog.h>

#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/utils/nlohmann_json_utils.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

#include "foundation/json_parse.h"
#include "foundation/logger.h"

namespace {

const std::string kFileScheme = "file://";

// Parses both texts, builds the schema and validates. False when that could
// not be done (everything logged); otherwise true with the errors in results.
bool runValidation(const std::string& schemaText, const std::string& payloadText,
                   valijson::ValidationResults& results)
{
    nlohmann::json schemaDocument;
    if (!parseJsonLogged(schemaText, schemaDocument,
                         "Exception when trying to parse fs schema <" + schemaText + ">.")) {
        return false;
    }
    nlohmann::json payload;
    if (!parseJsonLogged(payloadText, payload,
                         "Exception when trying to parse target doc <" + payloadText + ">.")) {
        return false;
    }

    valijson::Schema schema;
    try {
        valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
        const valijson::adapters::NlohmannJsonAdapter schemaAdapter(schemaDocument);
        parser.populateSchema(schemaAdapter, schema, fetchJsonDocument, freeJsonDocument);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Exception when trying to populate schema. Message: %s", error.what());
        return false;
    }

    try {
        valijson::Validator validator;
        const valijson::adapters::NlohmannJsonAdapter payloadAdapter(payload);
        validator.validate(schema, payloadAdapter, &results);
    } catch (const std::exception& error) {
        logMessage(LOG_ERR, "Exception when trying to validate payload. Message: %s", error.what());
        return false;
    }
    return true;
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

int Json_Vali::validate(std::string schema, std::string payload)
{
    valijson::ValidationResults results;
    if (!runValidation(schema, payload, results)) {
        return -1;
    }
    if (results.numErrors() == 0) {
        return 0;
    }
    logMessage(LOG_ERR, "When validating payload <%s>", payload.c_str());
    unsigned number = 0;
    for (const valijson::ValidationResults::Error& error : results) {
        ++number;
        const char* prefix = number == 1 ? "Json validation failure. " : "Json validation failure cont. ";
        const std::string line = prefix + std::string("Error #") + std::to_string(number) + ". Context: " +
                                 joinContext(error.context) + ". Description: " + error.description + ".";
        logMessage(LOG_ERR, "%s", line.c_str());
    }
    return -1;
}

int Json_Vali::collectErrorContexts(std::string schema, std::string payload,
                                    std::vector<std::string>& contexts)
{
    valijson::ValidationResults results;
    if (!runValidation(schema, payload, results)) {
        return -1;
    }
    for (const valijson::ValidationResults::Error& error : results) {
        const std::string context = joinContext(error.context);
        if (std::find(contexts.begin(), contexts.end(), context) == contexts.end()) {
            logMessage(LOG_DEBUG, "Found context <%s>", context.c_str());
            contexts.push_back(context);
        }
    }
    return static_cast<int>(contexts.size());
}

const nlohmann::json* fetchJsonDocument(const std::string& uri)
{
    const bool isFileUri = uri.compare(0, kFileScheme.size(), kFileScheme) == 0;
    const std::string path = isFileUri ? uri.substr(kFileScheme.size()) : uri;
    auto* document = new nlohmann::json();
    if (!valijson::utils::loadDocument(path, *document)) {
        logMessage(LOG_ERR, "Failed to get json file <%s>", uri.c_str());
        delete document;
        return nullptr;
    }
    return document;
}

void freeJsonDocument(const nlohmann::json* document)
{
    delete document;
}
