/*
 * Parses both texts and compares the resulting documents by value.
 */
#include "foundation/json_equality.h"

#include "foundation/json_parse.h"

bool Json_Equality::isEqual(std::string a, std::string b)
{
    nlohmann::json left;
    nlohmann::json right;
    // Short-circuits, so when a fails b is never parsed and only one failure is logged.
    if (!parseJsonLogged(a, left, "Failed to parse JSON for comparison.") ||
        !parseJsonLogged(b, right, "Failed to parse JSON for comparison.")) {
        return false;
    }
    return left == right;
}
