#include "text/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

using namespace zentravo::service;

namespace {

std::string printed(const char* format, double value, int decimals = -1) {
    char text[512];
    if (decimals < 0)
        std::snprintf(text, sizeof text, format, value);
    else
        std::snprintf(text, sizeof text, format, decimals, value);
    return text;
}

} // namespace

// The page, the JSON and the help wrote these with printf: the digits are still printf's,
// halves and negative zero included.
TEST(Numbers, WriteWhatPrintfWrote) {
    const double values[] = {0.0,     -0.0,        0.5,   0.25,       0.125, 0.5555555,
                             1.0 / 3, 2.0 / 3,     1.005, 2.675,      12.0,  60.0,
                             1e6,     1234567.891, 1e-7,  0.00012345, -3.75, 1e21,
                             0.05,    0.95,        99.95, 100.0,      0.8,   230.00000000001};
    for (const double v : values) {
        SCOPED_TRACE(printed("%.17g", v));
        for (const int decimals : {0, 1, 2, 4, 12})
            EXPECT_EQ(fixedDecimals(v, decimals), printed("%.*f", v, decimals));
        EXPECT_EQ(shortDecimal(v), printed("%g", v));
    }
}

// The command line's limits as they are typed: no exponent, no trailing zeros, no noise.
TEST(Numbers, ExactDecimalsReadAsTyped) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1000000, "1000000"}, {0.5, "0.5"},        {0, "0"},
        {10, "10"},           {1e-7, "0.0000001"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exactDecimal(c.value), c.text);
    }
}

// A comma locale changes printf's decimal point, never these.
TEST(Numbers, ThePointWhateverTheLocale) {
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale";
    EXPECT_EQ(printed("%g", 1.5), "1,5"); // the locale is in force
    EXPECT_EQ(fixedDecimals(0.5556, 4), "0.5556");
    EXPECT_EQ(shortDecimal(1.5), "1.5");
    EXPECT_EQ(exactDecimal(0.25), "0.25");
    std::setlocale(LC_NUMERIC, "C");
}
