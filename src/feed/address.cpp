#include "address.h"

#include "radix64.h"

namespace zentravo::feed {

std::array<std::string, 4> cutAddress(std::string_view url) {
    std::size_t headEnd = 0;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const auto pathStart = url.find_first_of("/?", scheme + 3);
        headEnd = pathStart == std::string_view::npos ? url.size() : pathStart;
    }
    const std::string_view rest = url.substr(headEnd);
    const std::size_t third = rest.size() / 3;
    return {std::string(url.substr(0, headEnd)), std::string(rest.substr(0, third)),
            std::string(rest.substr(third, third)), std::string(rest.substr(2 * third))};
}

std::array<std::string, 4> encodeAddress(std::string_view url) {
    std::array<std::string, 4> pieces = cutAddress(url);
    for (std::string& p : pieces)
        p = radix64Encode(p);
    return pieces;
}

std::string AddressHead(const StoredAddress& stored) {
    return Radix64Decode(stored[0]);
}

std::string AddressTail(const StoredAddress& stored, std::int64_t stamp) {
    return Radix64Decode(stored[1]) + Radix64Decode(stored[2]) + Radix64Decode(stored[3]) +
           "&rand=" + std::to_string(stamp);
}

} // namespace zentravo::feed
