#include "foundation/json_scanner.h"

#include <syslog.h>

#include "foundation/json_parse.h"
#include "foundation/logger.h"
#include "foundation/parsed_report_slot.h"
#include "foundation/shared_reads.h"

namespace {

// JSON merge patch (RFC 7396) that moves the patch's values into target
// instead of copying them.
void mergePatch(nlohmann::json& target, nlohmann::json&& patch)
{
    if (!patch.is_object()) {
        target = std::move(patch);
        return;
    }
    if (!target.is_object()) {
        target = nlohmann::json::object();
    }
    for (auto member = patch.begin(); member != patch.end(); ++member) {
        if (member->is_null()) {
            target.erase(member.key());
        } else {
            mergePatch(target[member.key()], std::move(*member));
        }
    }
}

// The parts of one report: a part given parsed is not written out and parsed
// again, and a resource that several parts read is asked for once.
nlohmann::json mergeParts(const std::vector<Report_Document>& parts)
{
    const Shared_Reads::Scope report;
    nlohmann::json merged;
    for (const Report_Document& part : parts) {
        nlohmann::json patch;
        const std::string text = part.regenerated(patch);
        if (!patch.is_null() ||
            (!text.empty() && parseJsonLogged(text, patch, "Report part is not JSON, left out."))) {
            mergePatch(merged, std::move(patch));
        }
    }
    return merged;
}

} // namespace

bool Json_Scanner::propertyNames(const std::string& schema, std::vector<std::string>& names)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!schemaText_.empty() && schemaText_ == schema) {
        names = names_;
        return true;
    }
    nlohmann::json parsedSchema;
    if (!parseJsonLogged(schema, parsedSchema, "Report schema is not JSON.")) {
        return false;
    }
    if (!parsedSchema.is_object()) {
        logMessage(LOG_ERR, "Report schema is not a JSON object.");
        return false;
    }
    names.clear();
    const auto properties = parsedSchema.find("properties");
    if (properties != parsedSchema.end() && properties->is_object()) {
        for (const auto& property : properties->items()) {
            names.push_back(property.key());
        }
    }
    schemaText_ = schema;
    names_ = names;
    return true;
}

std::string Json_Scanner::scan(const std::string& schema, const std::vector<Report_Document>& parts)
{
    nlohmann::json merged = mergeParts(parts);
    std::vector<std::string> names;
    if (!propertyNames(schema, names)) {
        return std::string();
    }

    // Each named member is moved out of the merged document; the walk over
    // the merged members is traced as one text.
    nlohmann::json result;
    std::string trace;
    for (const std::string& name : names) {
        trace += "key: " + name + "\n";
        if (!merged.is_object()) {
            continue;
        }
        for (auto member = merged.begin(); member != merged.end(); ++member) {
            trace += "  key: " + member.key() + "\n";
            if (member.key() == name) {
                trace += "match!\n";
                result[name] = std::move(*member);
                break;
            }
        }
    }
    std::string text = result.dump();
    trace += "created:::   " + std::to_string(text.size()) + " bytes\n";
    logTrace("%s", trace.c_str());
    // Its validation reads this text next: it need not parse it again.
    Parsed_Report_Slot::shared().keep(text, std::move(result));
    return text;
}
