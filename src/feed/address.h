#pragma once
// The service address as the board stores it: four pieces, each radix-64 encoded, so the
// binary never holds it in plain text. The first piece is scheme and authority; the path
// and query are spread over the other three. Each request decodes them afresh: head() and
// tail() together are the request's address.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::feed {

// Cuts a plain address into its four (still plain) pieces; joined they give it back.
std::array<std::string, 4> cutAddress(std::string_view url);

class StoredAddress {
public:
    using Pieces = std::array<std::string, 4>;

    StoredAddress() = default;
    // The pieces as the build stores them, still encoded.
    explicit StoredAddress(const std::array<std::string_view, 4>& encoded);
    // A plain address, cut and encoded as the build would store it.
    static StoredAddress encode(std::string_view url);

    const Pieces& pieces() const { return m_pieces; }

    // The first piece decoded: what the transport puts in front of the tail.
    std::string head() const;
    // Pieces two to four decoded and joined, then "&rand=" and the stamp in decimal.
    std::string tail(std::int64_t stamp) const;

private:
    Pieces m_pieces;
};

} // namespace zentravo::feed
