#pragma once
// Reading values out of outside text (bar files, tick lines, HTTP fields, the command line):
// a value is the whole of its text or nothing, never a prefix of it.

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace zentravo::service {

// `text` without the spaces, tabs and carriage returns (of CRLF line ends) around it.
inline std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The number that is the whole of `text` ("12", "-3", and for a floating type "1.5e3", "inf",
// "nan"); nothing for an empty text, anything before or after the number, or a number out of
// T's range.
template <class T> std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The same, for where only a finite number will do.
inline std::optional<double> parseFinite(std::string_view text) {
    const auto value = parseNumber<double>(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

} // namespace zentravo::service
