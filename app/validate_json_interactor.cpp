/*
 * Checks a report by handing the stored schema text and the payload to the validator, and returns
 * its result unchanged.
 */
#include "app/validate_json_interactor.h"

Validate_JSON_Interactor::Validate_JSON_Interactor(const std::string& schema,
                                                   Validator_Iface* validator)
    : schema_(schema), validator_(validator)
{
}

int Validate_JSON_Interactor::validate(std::string payload)
{
    return validator_->validate(schema_, std::move(payload));
}
