#include "console/numtext.h"

#include <gtest/gtest.h>

TEST(numtext, exponentformfromtenmillion)
{
    using lexmill::console::numtext;
    EXPECT_EQ(numtext(9999999.0f), "9999999");
    EXPECT_EQ(numtext(10000000.0f), "1E+07");
    EXPECT_EQ(numtext(12345678.0f), "1.234568E+07");
}
