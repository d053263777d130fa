#pragma once
// Validates a report against its schema text.

#include <string>

#include "foundation/report_steps.h"
#include "foundation/validator_iface.h"

class Validate_JSON_Interactor : public Report_Validation_Iface {
public:
    // The schema text is copied; validator is not owned.
    Validate_JSON_Interactor(const std::string& schema, Validator_Iface* validator);

    // 0 valid; -1 not valid or not checkable.
    int validate(const std::string& payload) override;

private:
    std::string schema_;
    Validator_Iface* validator_;
};
