/*
 * Checks the byte substitution applied to message text on the wire. Digits, capitals and small
 * letters are swapped within their own class and other bytes stay as they are, so separators keep
 * their places. As the substitution undoes itself, one function serves both directions.
 */
#include "feed/scramble.h"

#include <gtest/gtest.h>

#include <cctype>

using zentravo::feed::Descramble;
using zentravo::feed::substituteByte;

TEST(Scramble, IsItsOwnInverseOnAllBytes) {
    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    EXPECT_EQ(Descramble(Descramble(all)), all);
}

TEST(Scramble, KeepsCharacterClassesAndLeavesTheRestAlone) {
    int moved = 0;
    for (int i = 0; i < 256; ++i) {
        const auto in = static_cast<unsigned char>(i);
        const auto out = static_cast<unsigned char>(substituteByte(static_cast<char>(i)));
        SCOPED_TRACE(i);
        if (i >= '0' && i <= '9') {
            EXPECT_TRUE(out >= '0' && out <= '9');
        } else if (i >= 'A' && i <= 'Z') {
            EXPECT_TRUE(out >= 'A' && out <= 'Z');
        } else if (i >= 'a' && i <= 'z') {
            EXPECT_TRUE(out >= 'a' && out <= 'z');
        } else {
            EXPECT_EQ(out, in);
        }
        moved += out != in;
    }
    // 10 digits + 26 capitals + 26 small letters = 62, so none of them maps to itself.
    EXPECT_EQ(moved, 62) << "every digit and letter is paired with another";
}

TEST(Scramble, SeparatorsAndTheTagStructureTravelUnchanged) {
    const std::string scrambled = Descramble("v1.7v;EURUSD;a|b;\r\n");
    // The tag's letters and digits do change, so scrambled text does not start with the plain tag.
    EXPECT_NE(scrambled.substr(0, 5), "v1.7v");
    EXPECT_EQ(scrambled[2], '.');
    EXPECT_EQ(scrambled.substr(5, 1), ";");
    EXPECT_EQ(scrambled.substr(14, 1), "|");
    EXPECT_EQ(scrambled.substr(16), ";\r\n");
}
