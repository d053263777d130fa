#include "device/get_network_interactor.h"

#include <gtest/gtest.h>

TEST(GetNetworkInteractor, OfflineWithNoTypeBeforeTheFirstStep)
{
    Get_Network_Interactor network(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_FALSE(network.isConnected());
    EXPECT_EQ("", network.getNetworkType());
}
