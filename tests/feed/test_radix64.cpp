/*
 * Pins the text encoding that packs bytes into characters of a 64-character alphabet, six bits
 * each. The alphabet is checked first, then encoding and decoding against each other, and last the
 * decoder alone on hand-made input. The decoder has no error result: it returns the bytes
 * completed before the first foreign character.
 */
#include "feed/radix64.h"

#include <gtest/gtest.h>

#include <set>

using zentravo::feed::kRadix64Alphabet;
using zentravo::feed::Radix64Decode;
using zentravo::feed::radix64Encode;

TEST(Radix64, AlphabetHasDigitsLettersAndTwoPunctuationMarks) {
    // The set drops repeats. A repeated character would stand for two values and could not be
    // decoded.
    std::set<char> seen(kRadix64Alphabet.begin(), kRadix64Alphabet.end());
    EXPECT_EQ(seen.size(), 64u);
    int punctuation = 0;
    for (char c : kRadix64Alphabet)
        punctuation += std::isalnum(static_cast<unsigned char>(c)) ? 0 : 1;
    EXPECT_EQ(punctuation, 2);
}

TEST(Radix64, RoundTripsEveryLengthAndByte) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        // The string grows by one byte per round, so lengths 1 to 256 cover all three remainders
        // of a division by 3, and all byte values occur.
        bytes.push_back(static_cast<char>(255 - i));
        SCOPED_TRACE(i);
        ASSERT_EQ(Radix64Decode(radix64Encode(bytes)), bytes);
    }
}

TEST(Radix64, DecodesSixBitsPerCharacterEightBitsPerOutput) {
    // Positions 0,1 -> bits 000000 000001 -> one byte 00000000, 4 bits left over.
    const std::string two{kRadix64Alphabet[0], kRadix64Alphabet[1]};
    // This also fixes the bit order: with the second character's bits first, 000001 000000 would
    // give a byte of 4.
    EXPECT_EQ(Radix64Decode(two), std::string(1, '\0'));
    // Four characters of position 63 -> 24 one bits -> three 0xFF bytes.
    const std::string four(4, kRadix64Alphabet[63]);
    EXPECT_EQ(Radix64Decode(four), std::string(3, '\xFF'));
    // A single character never reaches eight bits.
    EXPECT_EQ(Radix64Decode(four.substr(0, 1)), "");
}

TEST(Radix64, StopsAtFirstCharacterOutsideTheAlphabet) {
    const std::string encoded = radix64Encode("http://host");
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // "abc" is 24 bits, exactly four characters, so no bits are pending when the foreign character
    // comes. The space case shows that decoding stops there and does not skip ahead to "def".
    const Case cases[] = {
        {"space", radix64Encode("abc") + " " + radix64Encode("def"), "abc"},
        {"equals-padding", radix64Encode("abc") + "==", "abc"},
        {"at-start", "!" + encoded, ""},
        {"high-byte", radix64Encode("xyz") + "\xC3" + encoded, "xyz"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Radix64Decode(c.input), c.expected);
    }
}
