#include <gtest/gtest.h>

#include <sys/types.h>

#include <climits>
#include <ctime>

// The board is 32-bit ARMv7 with hard float, where long, time_t and off_t are 32 bits; range
// checks and sizes in the service depend on that. The armhf build runs this suite under
// emulation, and this makes sure it really has the board's widths.
TEST(BoardAbi, LongTimeAndFileOffsetAre32Bits)
{
#if defined(__arm__)
    EXPECT_EQ(sizeof(long) * CHAR_BIT, 32u);
    EXPECT_EQ(sizeof(std::time_t) * CHAR_BIT, 32u);
    EXPECT_EQ(sizeof(off_t) * CHAR_BIT, 32u);
#if !defined(__ARM_PCS_VFP)
    ADD_FAILURE() << "not built for the hard-float calling convention";
#endif
#else
    GTEST_SKIP() << "built for the test machine; the armhf build checks the board's widths";
#endif
}
