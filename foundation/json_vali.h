#pragma once
// JSON Schema (draft 7) validation through valijson. References to other
// documents are loaded from local files ("file://" or a plain path); a schema
// whose references cannot be followed to an end is refused like any schema
// that cannot be built.
//
// The built schema is kept and used again while the schema text and every
// file it referenced stay the same; the error contexts of the last failed
// validation answer a following collectErrorContexts on the same texts
// without validating again. One instance may serve any schema on any thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/validator_iface.h"

class Json_Vali : public Validator_Iface {
public:
    Json_Vali();
    ~Json_Vali() override;

    int validate(const std::string& schema, const std::string& payload) override;
    int collectErrorContexts(const std::string& schema, const std::string& payload,
                             std::vector<std::string>& contexts) override;

private:
    struct Built_Schema;
    struct Outcome;

    // Parses and validates; false when that could not be done (logged).
    bool run(const std::string& schemaText, const std::string& payloadText, Outcome& outcome);
    // The kept schema when it was built from this text and its files are unchanged.
    std::shared_ptr<const Built_Schema> cachedSchema(const std::string& schemaText);
    // Builds (and keeps) the schema; null when that fails (logged).
    std::shared_ptr<const Built_Schema> buildSchema(const std::string& schemaText,
                                                    const nlohmann::json& document);

    std::mutex mutex_; // guards the two members below
    std::shared_ptr<const Built_Schema> schema_;
    std::unique_ptr<Outcome> lastFailure_;
};

// Document fetch and free callbacks for valijson's schema parser: a new
// document loaded from the file the uri names, or null (logged) when it cannot
// be read or is not JSON nested within kMaxJsonDepth.
const nlohmann::json* fetchJsonDocument(const std::string& uri);
void freeJsonDocument(const nlohmann::json* document);
