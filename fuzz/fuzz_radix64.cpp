// Radix64Decode reads the stored address pieces; it must take any text, stop at the first
// character outside its alphabet, and round-trip whatever radix64Encode produced.
#include "feed/radix64.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string decoded = zentravo::feed::Radix64Decode(input);
    if (decoded.size() > size * 3 / 4 + 1) std::abort();
    if (zentravo::feed::Radix64Decode(zentravo::feed::radix64Encode(input)) != input) std::abort();
    return 0;
}
