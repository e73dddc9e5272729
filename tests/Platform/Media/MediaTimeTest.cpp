/*
 * Checks conversion between seconds and ticks of a time scale, both ways.
 */
#include "Platform/Media/MediaTime.h"

#include <gtest/gtest.h>
#include <limits>

TEST(MediaTime, ConvertsSecondsAtATimeScaleAndRejectsNonsense)
{
    // Without a scale given, 600 applies: 1.5 * 600 = 900.
    EXPECT_EQ(tq::MediaTime::fromSeconds(1.5).value, 900);
    EXPECT_EQ(tq::MediaTime::fromSeconds(1.0 / 29.97, 30000).value, 1001);
    EXPECT_EQ(tq::MediaTime::fromSeconds(std::numeric_limits<double>::quiet_NaN()).value, 0);
    // A zero scale must give 0, not a division by zero.
    EXPECT_EQ((tq::MediaTime{5, 0}).seconds(), 0.0);
    EXPECT_EQ((tq::MediaTime{300, 600}).seconds(), 0.5);
}
