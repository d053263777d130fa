#pragma once
// Validation of a JSON text against a JSON schema text, and the record that
// pairs a schema with the validator that checks against it.

#include <string>
#include <vector>

class Validator_Iface {
public:
    virtual ~Validator_Iface() = default;
    // 0 when the payload conforms; -1 when it does not, or when the schema or
    // payload is not JSON or the schema cannot be built.
    virtual int validate(const std::string& schema, const std::string& payload) = 0;
    // Validates and appends each error context (for example
    // "<root>[RecordedEvents][0]") not yet in contexts. Returns the size of
    // contexts, or -1 when the schema or payload is unusable.
    virtual int collectErrorContexts(const std::string& schema, const std::string& payload,
                                     std::vector<std::string>& contexts) = 0;
};

struct Schema_Validator {
    Schema_Validator(const std::string& schema, Validator_Iface* validator)
        : schema(schema), validator(validator)
    {
    }

    std::string schema;
    Validator_Iface* validator; // not owned
};
