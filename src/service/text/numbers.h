#pragma once
// Numbers written for people and files: '.' as the decimal point whatever the locale, the same
// digits printf gives, and a count with its noun. The inverse of parsing.h.

#include <cstdint>
#include <string>
#include <string_view>

namespace zentravo::service {

// With exactly `decimals` decimals, as "%.*f": "0.5556", "12.0".
std::string fixedDecimals(double value, int decimals);
// With six significant digits at most, as "%g": "1", "0.5", "1e+06".
std::string shortDecimal(double value);
// The shortest plain decimal that reads back as `value`: "1000000", "0.5", never an exponent.
std::string exactDecimal(double value);
// "1 signal", "3 signals".
std::string counted(std::uint64_t n, std::string_view one, std::string_view many);

} // namespace zentravo::service
