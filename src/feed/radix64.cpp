/*
 * Converts bytes to and from a 64-character alphabet. Both directions shift their input into an
 * accumulator, emit whole units from its top and keep only the bits still pending, six to a
 * character and eight to a byte.
 */
#include "feed/radix64.h"

#include <array>
#include <cstdint>

namespace zentravo::feed {
namespace {

constexpr int kNotInAlphabet = -1;

constexpr std::array<int, 256> makeIndex() {
    std::array<int, 256> index{};
    // Zero is the first character's value, so bytes outside the alphabet need a mark of their own.
    index.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kRadix64Alphabet.size(); ++i)
        index[static_cast<unsigned char>(kRadix64Alphabet[i])] = static_cast<int>(i);
    return index;
}

constexpr std::array<int, 256> kIndex = makeIndex();
static_assert(kRadix64Alphabet.size() == 64);

} // namespace

std::string Radix64Decode(std::string_view encoded) {
    std::string out;
    out.reserve(encoded.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (char c : encoded) {
        const int p = kIndex[static_cast<unsigned char>(c)];
        if (p == kNotInAlphabet) break;
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(p);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((accumulator >> pending) & 0xFF));
            accumulator &= (1u << pending) - 1;
        }
    }
    // Fewer than eight bits left over are dropped: two characters hold 12 bits and give one byte.
    return out;
}

std::string radix64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t accumulator = 0;
    int pending = 0;
    for (char c : bytes) {
        accumulator = (accumulator << 8) | static_cast<unsigned char>(c);
        pending += 8;
        // Up to four bits carry over, so one byte can complete two characters: 4 + 8 = 12.
        while (pending >= 6) {
            pending -= 6;
            out.push_back(kRadix64Alphabet[(accumulator >> pending) & 0x3F]);
        }
        accumulator &= (1u << pending) - 1;
    }
    // The last character carries the leftover bits, zero-filled; the decoder never has 8
    // pending bits from them, so it emits nothing extra.
    if (pending > 0) out.push_back(kRadix64Alphabet[(accumulator << (6 - pending)) & 0x3F]);
    return out;
}

} // namespace zentravo::feed
