/*
 * Reads a settings value either as text, or through readParsed straight into a JSON tree. The text
 * goes into lastData_, which the generators return; a parsed result clears lastData_ instead.
 * refresh is the text-only read.
 */
#include "app/get_data_resource.h"

#include <nlohmann/json.hpp>

#include "foundation/logger.h"

Get_Data_Resource::Get_Data_Resource(Settings_Reader_Iface* reader) : reader_(reader) {}

int Get_Data_Resource::refresh()
{
    return read(nullptr);
}

int Get_Data_Resource::read(nlohmann::json* document)
{
    std::string text;
    // Reset first, so a failed read, or one that yields only text, is not taken for a parsed
    // result.
    if (document != nullptr) {
        *document = nullptr;
    }
    const int result = document != nullptr ? reader_->readParsed(text, *document) : reader_->read(text);
    if (result != 0) {
        logTrace("Failed to read settings!\n");
        // On failure lastData_ keeps its earlier text, but the generators still return an empty
        // string.
        return -1;
    }
    if (document != nullptr && !document->is_null()) {
        // Handed over parsed: no text of it is kept, so none is out of date.
        lastData_.clearData();
        return 0;
    }
    lastData_.setData(std::move(text));
    return 0;
}

std::string Get_Data_Resource::generate(int& status)
{
    status = refresh();
    return status != 0 ? std::string() : lastData_.getData();
}

std::string Get_Data_Resource::generateParsed(int& status, nlohmann::json& document)
{
    status = read(&document);
    // An empty string here means either a failure or a parsed result in document; status tells
    // them apart.
    return status != 0 || !document.is_null() ? std::string() : lastData_.getData();
}
