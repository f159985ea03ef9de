#include <gtest/gtest.h>

#include <random>

#include "core/utilities.h"

TEST(Random, MatchesStdMt19937) {
    SeedRandom(5489);
    std::mt19937 reference(5489);
    EXPECT_EQ(RandomNext32(), 3499211612u);
    reference();
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(RandomNext32(), reference()) << i;
    SeedRandom(0xDEADBEEF);
    std::mt19937 other(0xDEADBEEF);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(RandomNext32(), other()) << i;
}
