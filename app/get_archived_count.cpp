/*
 * Wraps the counter's value in one JSON member; status is set to 0 on every call.
 */
#include "app/get_archived_count.h"

#include <nlohmann/json.hpp>

Get_Archived_Count::Get_Archived_Count(Archive_Counter* counter) : counter_(counter) {}

std::string Get_Archived_Count::generate(int& status)
{
    status = 0;
    return nlohmann::json{{"FilesStoredOnDevice", counter_->count()}}.dump();
}
