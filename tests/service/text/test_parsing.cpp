/*
 * Pins down which texts count as numbers and what is trimmed from the ends of a text. The number
 * parsers accept no surrounding spaces, so padded text has to go through trimmed first.
 */
#include "text/parsing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

using namespace zentravo::service;

// A number is the whole of its text: a prefix, a suffix or an overflow is no number.
TEST(Parsing, ANumberIsTheWholeText) {
    struct Case {
        const char* text;
        std::optional<int> whole;
        std::optional<double> finite;
    };
    // 99999999999 is above the int maximum of 2147483647 but fits a double, so only the second
    // column has a value.
    const Case cases[] = {
        {"12", 12, 12.0},
        {"-3", -3, -3.0},
        {"1.5", std::nullopt, 1.5},
        {"", std::nullopt, std::nullopt},
        {" 12", std::nullopt, std::nullopt},
        {"12 ", std::nullopt, std::nullopt},
        {"12x", std::nullopt, std::nullopt},
        {"+12", std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, 99999999999.0},
        {"inf", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        EXPECT_EQ(parseNumber<int>(c.text), c.whole);
        EXPECT_EQ(parseFinite(c.text), c.finite);
    }
    // The largest 64-bit value is accepted and one more is refused; -1 is refused too, not wrapped
    // round.
    EXPECT_EQ(parseNumber<std::uint64_t>("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(parseNumber<std::uint64_t>("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parseNumber<std::uint64_t>("-1"), std::nullopt);
    // Refusing infinity is the work of parseFinite alone.
    EXPECT_TRUE(parseNumber<double>("inf")) << "a bar file's check of its prices says why";
}

TEST(Parsing, TrimmingTakesSpacesTabsAndTheCarriageReturnOfALineEnd) {
    // Only the ends are trimmed: the space after the comma stays.
    EXPECT_EQ(trimmed(" \tEURUSD, 1 \r"), "EURUSD, 1");
    EXPECT_EQ(trimmed("a"), "a");
    EXPECT_EQ(trimmed(" \t\r "), "");
    EXPECT_EQ(trimmed(""), "");
}
