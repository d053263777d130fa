#include "app/get_data_resource.h"

#include "foundation/logger.h"

Get_Data_Resource::Get_Data_Resource(Settings_Reader_Iface* reader) : reader_(reader) {}

std::string Get_Data_Resource::generate(int& status)
{
    std::string text;
    if (reader_->read(text) != 0) {
        logTrace("Failed to read settings!\n");
        status = -1;
        return std::string();
    }
    status = 0;
    return text;
}
