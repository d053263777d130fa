#include "device/get_network_interactor.h"

Get_Network_Interactor::Get_Network_Interactor(Settings_Reader_Iface* reader, Settings_Writer_Iface* writer,
                                               Wifi_Device_Iface* wifi, Cell_Device_Iface* cell,
                                               AT_Drv_Iface* modem, System_Access system)
    : reader_(reader), writer_(writer), wifi_(wifi), cell_(cell), modem_(modem), system_(std::move(system))
{
}

bool Get_Network_Interactor::isConnected() const
{
    return connected_.load();
}

std::string Get_Network_Interactor::getNetworkType() const
{
    std::lock_guard<std::mutex> lock(typeMutex_);
    return networkType_;
}

void Get_Network_Interactor::setConnected(bool connected)
{
    connected_.store(connected);
}

void Get_Network_Interactor::setNetworkType(const std::string& type)
{
    std::lock_guard<std::mutex> lock(typeMutex_);
    networkType_ = type;
}
