/*
 * Builds a 256-entry byte table at compile time and sends every byte through it; the in-place and
 * copying forms both rest on the single-byte lookup.
 */
#include "feed/scramble.h"

#include <array>

namespace zentravo::feed {
namespace {

// Each string is read as pairs; the two characters of a pair swap.
constexpr std::string_view kDigitPairs = "3816592047";
constexpr std::string_view kLetterPairs = "qwertyuiopasdfghjklzxcvbnm";

constexpr char upper(char c) {
    return static_cast<char>(c - 'a' + 'A');
}

// Starts from the identity, so a byte in no pair maps to itself. A character may stand in one pair
// only: a second pair would overwrite its entry, and the table would stop being its own inverse.
constexpr std::array<char, 256> makeTable() {
    std::array<char, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<char>(i);
    auto pair = [&table](char a, char b) {
        table[static_cast<unsigned char>(a)] = b;
        table[static_cast<unsigned char>(b)] = a;
    };
    for (std::size_t i = 0; i + 1 < kDigitPairs.size(); i += 2)
        pair(kDigitPairs[i], kDigitPairs[i + 1]);
    for (std::size_t i = 0; i + 1 < kLetterPairs.size(); i += 2) {
        pair(kLetterPairs[i], kLetterPairs[i + 1]);
        pair(upper(kLetterPairs[i]), upper(kLetterPairs[i + 1]));
    }
    return table;
}

constexpr std::array<char, 256> kTable = makeTable();
static_assert(kDigitPairs.size() == 10 && kLetterPairs.size() == 26);

} // namespace

char substituteByte(char c) {
    // A plain char may be signed; the cast keeps the index within 0..255.
    return kTable[static_cast<unsigned char>(c)];
}

void substituteInPlace(std::string& bytes) {
    for (char& c : bytes)
        c = substituteByte(c);
}

std::string Descramble(std::string_view bytes) {
    std::string out(bytes);
    substituteInPlace(out);
    return out;
}

} // namespace zentravo::feed
