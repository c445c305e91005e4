/*
 * Pins where number_text switches to exponent form, 1E+07, and its rounding to seven digits.
 */
#include "console/number_text.h"

#include <gtest/gtest.h>

TEST(number_text, exponent_form_from_ten_million)
{
    using lexmill::console::number_text;
    EXPECT_EQ(number_text(9999999.0f), "9999999");
    EXPECT_EQ(number_text(10000000.0f), "1E+07");
    EXPECT_EQ(number_text(12345678.0f), "1.234568E+07");
}
