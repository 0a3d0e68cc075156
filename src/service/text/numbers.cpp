/*
 * Formats doubles through std::to_chars, which ignores the locale; one template does the writing
 * and the public functions choose format and precision.
 */
#include "text/numbers.h"

#include <charconv>

namespace zentravo::service {
namespace {

// Room for any double written out in full with a record's decimals.
constexpr std::size_t kNumberRoom = 512;

template <class... Format> std::string written(double value, Format... format) {
    char text[kNumberRoom];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, value, format...);
    // to_chars adds no terminating null, so `end` marks the length; a number that does not fit the
    // buffer becomes "?".
    return ec == std::errc() ? std::string(text, end) : std::string("?");
}

} // namespace

std::string fixedDecimals(double value, int decimals) {
    return written(value, std::chars_format::fixed, decimals);
}

std::string shortDecimal(double value) {
    return written(value, std::chars_format::general, 6);
}

std::string exactDecimal(double value) {
    return written(value, std::chars_format::fixed);
}

std::string counted(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

} // namespace zentravo::service
