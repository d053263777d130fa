#pragma once
// The two downloads of a firmware job, from the pre-signed URLs of its job
// document into the stage: the signing certificate in one transfer, the
// package with resumed retries. Each returns 0, or -1 after reporting why.

#include <string>

#include <nlohmann/json.hpp>

#include "commands/fota_environment.h"

// "certSource"."presign" into the stage under "certName".
int downloadCertificate(const nlohmann::json& doc, const Fota_Step_Context& context);

// "fileSource"."presign" into the stage under "packageName"; "fileSource"."size"
// decides whether the download is whole, and must fit in the stage's free space.
int downloadPackage(const nlohmann::json& doc, const Fota_Step_Context& context);

// The member at a dotted path ("fileSource.presign") when it is a string, else null.
const std::string* fotaStringAt(const nlohmann::json& doc, const std::string& dottedPath);
