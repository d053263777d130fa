#include "foundation/json_parse.h"

#include <cstring>
#include <syslog.h>

#include "foundation/logger.h"

bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context)
{
    Json_Parse_Failure failure;
    return parseJsonLogged(text, out, context, failure);
}

namespace {

// Where the string that starts after an opening quote at begin ends (just past
// its closing quote), or end when it does not. Strings are skipped a quote at a
// time: a quote counts as closing when an even number of backslashes precede it.
const char* afterString(const char* begin, const char* end)
{
    const char* from = begin;
    while (from < end) {
        const auto* quote = static_cast<const char*>(std::memchr(from, '"', static_cast<std::size_t>(end - from)));
        if (quote == nullptr) {
            return end;
        }
        std::size_t backslashes = 0;
        for (const char* before = quote; before > begin && before[-1] == '\\'; --before) {
            ++backslashes;
        }
        from = quote + 1;
        if (backslashes % 2 == 0) {
            return from;
        }
    }
    return end;
}

// The library's own document builder, refusing to open a level past maxDepth.
class Depth_Limited_Builder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    Depth_Limited_Builder(nlohmann::json& result, std::size_t maxDepth)
        : json_sax_dom_parser(result, false), maxDepth_(maxDepth)
    {
    }

    bool start_object(std::size_t elements) { return deeper() && json_sax_dom_parser::start_object(elements); }
    bool start_array(std::size_t elements) { return deeper() && json_sax_dom_parser::start_array(elements); }
    bool end_object()
    {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool end_array()
    {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    bool deeper() { return ++depth_ <= maxDepth_; }

    std::size_t maxDepth_;
    std::size_t depth_ = 0;
};

} // namespace

bool parseJsonWithinDepth(const std::string& text, nlohmann::json& out, std::size_t maxDepth)
{
    try {
        nlohmann::json document;
        Depth_Limited_Builder builder(document, maxDepth);
        if (!nlohmann::json::sax_parse(text, &builder) || builder.is_errored()) {
            return false;
        }
        out = std::move(document);
        return true;
    } catch (const std::exception&) { // no memory, or a value the library cannot hold
        return false;
    }
}

bool jsonDepthWithin(const std::string& text, std::size_t maxDepth)
{
    std::size_t depth = 0;
    const char* end = text.data() + text.size();
    for (const char* next = text.data(); next < end;) {
        const char c = *next++;
        if (c == '"') {
            next = afterString(next, end);
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

bool parseJsonLogged(const std::string& text, nlohmann::json& out, const std::string& context,
                     Json_Parse_Failure& failure)
{
    if (!jsonDepthWithin(text)) {
        failure = {0, 0, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), failure.message.c_str());
        return false;
    }
    try {
        out = nlohmann::json::parse(text);
        return true;
    } catch (const nlohmann::json::parse_error& error) {
        failure = {error.id, error.byte, error.what()};
        logMessage(LOG_ERR, "%s Id: %d, At byte: %lu, Message: %s", context.c_str(), error.id,
                   static_cast<unsigned long>(error.byte), error.what());
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double, for instance: not about a position.
        failure = {error.id, 0, error.what()};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), error.what());
    } catch (const std::exception& error) {
        failure = {0, 0, error.what()};
        logMessage(LOG_ERR, "%s Message: %s", context.c_str(), error.what());
    }
    return false;
}

bool parseJsonLogged(const std::string& text, nlohmann::json& out,
                     const std::function<std::string()>& context)
{
    if (parseJsonWithinDepth(text, out)) {
        return true;
    }
    // Refused: checked again to log it the usual way (refusals are rare, large texts are not).
    Json_Parse_Failure failure;
    return parseJsonLogged(text, out, context(), failure);
}
