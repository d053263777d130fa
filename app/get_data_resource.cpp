#include "app/get_data_resource.h"

#include "foundation/logger.h"

Get_Data_Resource::Get_Data_Resource(Settings_Reader_Iface* reader) : reader_(reader) {}

int Get_Data_Resource::refresh()
{
    std::string text;
    if (reader_->read(text) != 0) {
        logTrace("Failed to read settings!\n");
        return -1;
    }
    lastData_.setData(std::move(text));
    return 0;
}

std::string Get_Data_Resource::generate(int& status)
{
    status = refresh();
    return status != 0 ? std::string() : lastData_.getData();
}
