/*
 * Checks the way from a risk level and a balance to a trade amount, to the amount's text, and on
 * to the value and text a number box ends up with. tradeAmount feeds tradeSizeText,
 * acceptHandedText takes such a text into the box, and readNumberText, clampNumberBoxValue and
 * numberBoxText cover reading, limiting and display. Expected values are exact, because the
 * rounding rules are what is being fixed. Only the last test touches process-wide state, the
 * locales, and it puts them back at its end.
 */
#include "rules/number_text.h"
#include "rules/trade_size.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using namespace zentravo::board;

// The fraction goes 0.01, 0.05, 0.10, 0.15, 0.20, so the first step differs from the rest and no
// single factor per level gives it. Levels outside 1 to 5 take the nearest end: -7 trades like 1,
// and 6 like 5.
TEST(TradeSize, RiskLevelsClampAndPickUnevenFractions) {
    struct Case {
        int level;
        int clamped;
        double fraction;
    };
    const Case cases[] = {{-7, 1, 0.01}, {0, 1, 0.01}, {1, 1, 0.01}, {2, 2, 0.05},
                          {3, 3, 0.10},  {4, 4, 0.15}, {5, 5, 0.20}, {6, 5, 0.20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(clampRiskLevel(c.level), c.clamped);
        // A balance of 1 leaves the fraction itself as the product, so exact equality holds. The
        // cast keeps the double's rounding error; a long double literal would differ wherever long
        // double is wider.
        EXPECT_EQ(tradeAmount(1.0f, c.level), static_cast<long double>(c.fraction));
    }
}

TEST(TradeSize, AmountIsTheSinglePrecisionBalanceTimesTheDoubleFractionInExtendedPrecision) {
    // 0.1f is 0.100000001490116..., 0.10 is 0.1000000000000000055...: the product keeps both.
    const long double expected = static_cast<long double>(0.1f) * static_cast<long double>(0.10);
    EXPECT_EQ(tradeAmount(0.1f, 3), expected);
    // Fails if the balance were taken as a double or the product rounded to one: 0.1f lies about
    // 1.5e-9 above 0.1, which remains visible in the product.
    EXPECT_NE(tradeAmount(0.1f, 3), static_cast<long double>(0.1 * 0.10));
    // 123456 at 1 % is a hair above 1234.56 (0.01 as a double is above 0.01).
    EXPECT_GT(tradeAmount(123456.0f, 1), 1234.56L);
}

TEST(TradeSize, TextRoundsToFourSignificantDigitsAndTwoDecimals) {
    struct Case {
        const char* name;
        long double amount;
        const char* text;
    };
    // Whichever limit is coarser decides: 123.45 has four digits down to one decimal, giving
    // 123.5, then padded to 123.50, while 1.23456 stops at two decimals. The form is chosen after
    // rounding, so 9999.5 becomes 10000 and takes the exponent form, but 999.95 stays fixed as
    // 1000.00. A negative amount that rounds to nothing loses its sign. The two eighteen-digits
    // rows need a long double wider than double, since with 53 bits both differences round back to
    // 0.125.
    const Case cases[] = {
        {"hundred", 100.0L, "100.00"},
        {"four-integer-digits-round-up", 1234.56L, "1235.00"},
        {"four-integer-digits-round-down", 1234.49L, "1234.00"},
        {"half-up-at-two-decimals", 0.125L, "0.13"},
        {"below-half-at-two-decimals", 0.124L, "0.12"},
        {"four-significant-limit", 1.23456L, "1.23"},
        {"three-integer-digits", 123.456L, "123.50"},
        {"three-integer-digits-half", 123.45L, "123.50"},
        {"two-decimals-limit", 0.0123L, "0.01"},
        {"rounds-up-to-smallest-step", 0.005L, "0.01"},
        {"rounds-to-nothing", 0.00499L, "0.00"},
        {"tiny", 1e-30L, "0.00"},
        {"zero", 0.0L, "0.00"},
        {"negative-zero", -0.0L, "0.00"},
        {"carry-to-five-integer-digits", 9999.5L, "1E04"},
        {"carry-within-fixed", 999.95L, "1000.00"},
        {"carry-in-decimals", 0.995L, "1.00"},
        {"exponent-form", 12345.6L, "1.235E04"},
        {"exponent-form-round-number", 20000.0L, "2E04"},
        {"exponent-form-trailing-zero-dropped", 12300.0L, "1.23E04"},
        {"exponent-form-round-up", 99996.0L, "1E05"},
        {"exponent-two-digits", 1.5e17L, "1.5E17"},
        {"exponent-three-digits", 1e123L, "1E123"},
        {"negative-fixed", -1234.56L, "-1235.00"},
        {"negative-exponent-form", -12345.6L, "-1.235E04"},
        {"negative-rounds-to-nothing", -0.001L, "0.00"},
        // Written first with 18 significant digits: 0.12499999999999999978... reads
        // 0.125000000000000000 and rounds up, 0.124999999999999999133... does not.
        {"eighteen-digits-round-up", 0.125L - std::ldexp(1.0L, -62), "0.13"},
        {"eighteen-digits-stay-below", 0.125L - std::ldexp(1.0L, -60), "0.12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tradeSizeText(c.amount), c.text);
    }
}

TEST(TradeSize, TextOfNonFiniteAmountsIsDefined) {
    EXPECT_EQ(tradeSizeText(std::numeric_limits<long double>::infinity()), "INF");
    EXPECT_EQ(tradeSizeText(-std::numeric_limits<long double>::infinity()), "-INF");
    EXPECT_EQ(tradeSizeText(std::numeric_limits<long double>::quiet_NaN()), "NAN");
}

// Three outcomes: a number within the tolerance keeps the held value but shows the handed text as
// it came; one beyond it is clamped, stored and shown in the box's own format; unreadable text
// leaves the value alone and stays visible.
TEST(TradeSize, HandedTextReplacesTheValueOnlyBeyondTheTolerance) {
    struct Case {
        const char* name;
        float held;
        const char* handed;
        NumberBoxState shown;
    };
    // The rows at 100 put the tolerance between 0.00009 and 0.00011. 1E400 reads as infinity and
    // then clamps to the maximum, whereas INF does not read at all, so 5 stays.
    const Case cases[] = {
        {"equal", 100.0f, "100.00", {100.0f, "100.00"}},
        {"within-tolerance", 100.0f, "100.00009", {100.0f, "100.00009"}},
        {"within-tolerance-below", 100.0f, "99.99991", {100.0f, "99.99991"}},
        {"beyond-tolerance", 100.0f, "100.00011", {100.00011f, "100.00"}},
        {"fraction", 1.0f, "0.13", {0.13f, "0.13"}},
        {"exponent-changed", 1.0f, "2E04", {20000.0f, "20000"}},
        {"below-minimum", 5.0f, "-3", {0.0f, "0"}},
        {"above-maximum", 5.0f, "2E18", {kNumberBoxMaximum, "999999984306749440"}},
        {"beyond-double-range", 5.0f, "1E400", {kNumberBoxMaximum, "999999984306749440"}},
        {"not-a-number", 5.0f, "INF", {5.0f, "INF"}},
        {"comma", 5.0f, "7,5", {5.0f, "7,5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptHandedText(c.held, c.handed), c.shown);
    }
}

TEST(TradeSize, NumberBoxTextIsIntegerDigitsOrTwoDecimals) {
    struct Case {
        const char* name;
        float value;
        const char* text;
    };
    // Whether decimals appear depends on the value before rounding: 9.999 gives 10.00, not 10, and
    // 0.001 gives 0.00 while zero gives 0. The tie 0.125 is exact in binary and would give 0.12
    // under half-to-even rounding. 16777217 has no float, so that literal is already 16777216.
    const Case cases[] = {
        {"zero", 0.0f, "0"},
        {"negative-zero", -0.0f, "0"},
        {"integer", 10000.0f, "10000"},
        {"fraction", 1234.5f, "1234.50"},
        {"two-decimals", 1234.56f, "1234.56"},
        {"binary-tie-rounds-up", 0.125f, "0.13"},
        {"binary-tie-rounds-up-2", 2.375f, "2.38"},
        {"small-fraction", 0.001f, "0.00"},
        {"fraction-rounding-to-integer", 9.999f, "10.00"},
        {"negative", -2.5f, "-2.50"},
        {"largest-with-fraction", 8388607.5f, "8388607.50"},
        {"above-2^23-no-fraction", 16777217.0f, "16777216"},
        {"largest", kNumberBoxMaximum, "999999984306749440"},
        {"huge", 1e17f, "99999998430674944"},
        {"subnormal", 1e-45f, "0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(numberBoxText(c.value), c.text);
    }
}

// Holds for whole values only, as two decimals cannot carry an arbitrary fraction.
TEST(TradeSize, NumberBoxTextReadsBackToTheSameValue) {
    for (float v : {0.0f, 1.0f, 100.0f, 12350.0f, 1e17f, kNumberBoxMaximum, 16777216.0f}) {
        SCOPED_TRACE(v);
        const auto read = readNumberText(numberBoxText(v));
        ASSERT_TRUE(read);
        EXPECT_EQ(clampNumberBoxValue(*read), v);
    }
}

TEST(TradeSize, ReadsNumbersWithPointOnly) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // These strings must outlive the table, which keeps only their c_str() pointers. 320 nines
    // exceed the largest double, about 1.8e308, and the tiny fraction is 1e-401, below the
    // smallest subnormal.
    const std::string kNines320(320, '9');
    const std::string kNines320Point = kNines320 + ".5";
    const std::string kTinyFraction = "0." + std::string(400, '0') + "1";
    struct Case {
        const char* text;
        bool reads;
        double value;
    };
    const Case cases[] = {
        {"10000", true, 10000.0},
        {"12.5", true, 12.5},
        {"+12.5", true, 12.5},
        {"-12.5", true, -12.5},
        {"5.", true, 5.0},
        {".5", true, 0.5},
        {"1.235E04", true, 12350},
        {"2e+3", true, 2000.0},
        {"2E-2", true, 0.02},
        {"007", true, 7.0},
        {"", false, 0},
        {".", false, 0},
        {"-", false, 0},
        {"+-1", false, 0},
        {"1,5", false, 0},
        {"1,000", false, 0},
        {"1.2.3", false, 0},
        {"1e", false, 0},
        {"e5", false, 0},
        {" 12", false, 0},
        {"12 ", false, 0},
        {"1-2", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
        {"12a", false, 0},
        // Beyond double range still reads: too large as infinity, too small as zero.
        {"1e400", true, kInfinity},
        {"-1e400", true, -kInfinity},
        {"1e-400", true, 0.0},
        {"0.00e999999999999", true, 0.0},
        {"1e99999999999999999999", true, kInfinity},
        {kNines320.c_str(), true, kInfinity},
        {kNines320Point.c_str(), true, kInfinity},
        {kTinyFraction.c_str(), true, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = readNumberText(c.text);
        // Must come before the dereference below, which is undefined on an empty optional.
        ASSERT_EQ(read.has_value(), c.reads);
        if (c.reads) {
            EXPECT_DOUBLE_EQ(*read, c.value);
        }
    }
}

TEST(TradeSize, ClampKeepsTheRangeAndRejectsNaN) {
    EXPECT_EQ(clampNumberBoxValue(-1.0), 0.0f);
    // Negative zero compares equal to zero, so only the sign bit shows that it was normalised.
    EXPECT_FALSE(std::signbit(clampNumberBoxValue(-0.0)));
    EXPECT_EQ(clampNumberBoxValue(std::nan("")), 0.0f);
    EXPECT_EQ(clampNumberBoxValue(1e30), kNumberBoxMaximum);
    EXPECT_EQ(clampNumberBoxValue(std::numeric_limits<double>::infinity()), kNumberBoxMaximum);
    EXPECT_EQ(clampNumberBoxValue(1234.5), 1234.5f);
    // The float nearest to 1e18; neighbouring floats there are 2^36 apart.
    EXPECT_EQ(kNumberBoxMaximum, 999999984306749440.0f);
}

// This filters characters, not numbers: a comma passes here although readNumberText refuses 1,5,
// and E is refused here although handed text such as 2E04 reads.
TEST(TradeSize, TypedCharacterSet) {
    EXPECT_TRUE(isNumberBoxInput("0123456789.,-+"));
    EXPECT_TRUE(isNumberBoxInput(""));
    for (const char* text : {"a", "1 2", "e", "E", "1\t", "$", "\xC3\xA9"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(isNumberBoxInput(text));
    }
}

// The texts never follow the user's locale, neither Qt's nor the C library's.
TEST(TradeSize, TextsUsePointWhateverTheLocale) {
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Copied into a string because a later setlocale call may overwrite the buffer it returns; the
    // null argument only queries.
    const std::string previousC = std::setlocale(LC_NUMERIC, nullptr);
    // Its name in glibc (scripts/deps generates it), and in the Windows C library.
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de-DE", "German_Germany.1252"})
        if (std::setlocale(LC_NUMERIC, name)) {
            comma = name;
            break;
        }
    ASSERT_NE(comma, nullptr) << "no German locale: scripts/deps generates de_DE.UTF-8";
    // Proves that both locales really use a comma; otherwise the expectations below would pass
    // without testing anything.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));

    EXPECT_EQ(tradeSizeText(0.125L), "0.13");
    EXPECT_EQ(tradeSizeText(12345.6L), "1.235E04");
    EXPECT_EQ(numberBoxText(1234.5f), "1234.50");
    EXPECT_EQ(readNumberText("12.5"), 12.5);
    EXPECT_FALSE(readNumberText("12,5"));

    std::setlocale(LC_NUMERIC, previousC.c_str());
    QLocale::setDefault(previous);
}
