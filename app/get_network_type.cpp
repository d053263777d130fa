/*
 * Wraps the network interactor's current type in a one-member JSON object under "Connection";
 * status is always 0.
 */
#include "app/get_network_type.h"

#include <nlohmann/json.hpp>

Get_Network_Type::Get_Network_Type(Get_Network_Interactor* network) : network_(network) {}

std::string Get_Network_Type::generate(int& status)
{
    status = 0;
    return nlohmann::json{{"Connection", {{"Type", network_->getNetworkType()}}}}.dump();
}
