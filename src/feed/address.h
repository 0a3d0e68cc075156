#pragma once
// The service address as the board stores it: four pieces, each radix-64 encoded, so the
// binary never holds it in plain text. The first piece is scheme and authority; the path
// and query are spread over the other three. The board decodes them at every request.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::feed {

using StoredAddress = std::array<std::string_view, 4>;

// Cuts a plain address into its four (still plain) pieces; joined they give it back.
std::array<std::string, 4> cutAddress(std::string_view url);

// The encoded pieces of `url`, as the build stores them.
std::array<std::string, 4> encodeAddress(std::string_view url);

// The first piece, decoded: what the transport puts in front of the tail.
std::string AddressHead(const StoredAddress& stored);

// Pieces two to four decoded and joined, then "&rand=" and the stamp in decimal.
std::string AddressTail(const StoredAddress& stored, std::int64_t stamp);

} // namespace zentravo::feed
