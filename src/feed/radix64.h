#pragma once
// The program's own radix-64 code, used to keep the service address out of the binary in
// plain text. Same bit packing as base64, with a private alphabet and no padding.

#include <string>
#include <string_view>

namespace zentravo::feed {

// 64 distinct characters: digits, letters and two punctuation marks, in our own order.
inline constexpr std::string_view kRadix64Alphabet =
    "CAwFyH9Mbs1I0iOPtNx4zenml6u5Yo-7qvETcJpQ8R3LhgD_aZdrXjW2GBkUKVfS";

// Decodes one stored piece. Decoding stops at the first character outside the alphabet.
std::string Radix64Decode(std::string_view encoded);

// The inverse of Radix64Decode; used by the build to store the pieces.
std::string radix64Encode(std::string_view bytes);

} // namespace zentravo::feed
