/*
 * Cuts an address into a head and three tail pieces, keeps each radix-64 encoded, and decodes them
 * anew on every call of head() or tail().
 */
#include "feed/address.h"

#include "feed/radix64.h"

namespace zentravo::feed {

std::array<std::string, 4> cutAddress(std::string_view url) {
    std::size_t headEnd = 0;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        // The search starts past "://", whose own slashes would otherwise end the head too early.
        const auto pathStart = url.find_first_of("/?", scheme + 3);
        headEnd = pathStart == std::string_view::npos ? url.size() : pathStart;
    }
    const std::string_view rest = url.substr(headEnd);
    const std::size_t third = rest.size() / 3;
    // The last piece takes the remainder: a rest of 11 bytes is cut 3, 3 and 5.
    return {std::string(url.substr(0, headEnd)), std::string(rest.substr(0, third)),
            std::string(rest.substr(third, third)), std::string(rest.substr(2 * third))};
}

StoredAddress::StoredAddress(const std::array<std::string_view, 4>& encoded)
    : m_pieces{std::string(encoded[0]), std::string(encoded[1]), std::string(encoded[2]),
               std::string(encoded[3])} {}

StoredAddress StoredAddress::encode(std::string_view url) {
    StoredAddress stored;
    stored.m_pieces = cutAddress(url);
    for (std::string& p : stored.m_pieces)
        p = radix64Encode(p);
    return stored;
}

std::string StoredAddress::head() const {
    return Radix64Decode(m_pieces[0]);
}

std::string StoredAddress::tail(std::int64_t stamp) const {
    // Decoded one by one, since each piece was encoded with its own leftover bits.
    return Radix64Decode(m_pieces[1]) + Radix64Decode(m_pieces[2]) + Radix64Decode(m_pieces[3]) +
           "&rand=" + std::to_string(stamp);
}

} // namespace zentravo::feed
