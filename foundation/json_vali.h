#pragma once
// JSON Schema (draft 7) validation through valijson. Each call parses and
// builds the schema afresh, so one instance serves any schema on any thread.
// References to other documents are loaded from local files ("file://" or a
// plain path).

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/validator_iface.h"

class Json_Vali : public Validator_Iface {
public:
    int validate(std::string schema, std::string payload) override;
    int collectErrorContexts(std::string schema, std::string payload,
                             std::vector<std::string>& contexts) override;
};

// Document fetch and free callbacks for valijson's schema parser: a new
// document loaded from the file the uri names, or null (logged) on failure.
const nlohmann::json* fetchJsonDocument(const std::string& uri);
void freeJsonDocument(const nlohmann::json* document);
