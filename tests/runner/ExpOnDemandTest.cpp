// The runner's exp, loaded from the maths library on first use, against the
// exp linked into this program: the same bits for every argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#if defined(GADRY_TEST_EXP_ON_DEMAND)
extern "C" double __wrap_exp(double x);
#endif

namespace {

uint64_t bitsOf(double d) {
    uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

TEST(ExpOnDemand, GivesTheLinkedExpBitForBit) {
#if !defined(GADRY_TEST_EXP_ON_DEMAND)
    GTEST_SKIP() << "the runner links exp directly";
#else
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> args = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e-300, 1e-9, 20.0, 88.72283935546875,
                                88.72284, 709.78, 709.79, -708.39, -745.13, -745.14, -1000.0, 1000.0,
                                inf, -inf, std::numeric_limits<double>::quiet_NaN()};
    // Arguments as the Exp instruction makes them (from a float or an
    // integer) and plain doubles, over the whole range where exp is finite
    // and non-zero and past both ends.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> floats(-110.0f, 100.0f);
    std::uniform_real_distribution<double> doubles(-760.0, 720.0);
    std::uniform_int_distribution<int32_t> ints(-200, 200);
    for (int i = 0; i < 20000; ++i) {
        args.push_back(static_cast<double>(floats(random)));
        args.push_back(doubles(random));
        args.push_back(static_cast<double>(ints(random)));
    }
    for (double x : args) {
        const double want = std::exp(x);
        const double got = __wrap_exp(x);
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(got)) << "exp(" << x << ")";
        else
            EXPECT_EQ(bitsOf(got), bitsOf(want)) << "exp(" << x << ")";
    }
    // As the instruction stores it.
    EXPECT_EQ(static_cast<float>(__wrap_exp(1.5)), static_cast<float>(std::exp(1.5)));
#endif
}

} // namespace
