#include "rules/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zentravo::board {

namespace {

// The trade size is rounded from its 18-significant-digit decimal form, not from the binary
// value, so amounts that sit a hair below a half round the way their decimal form reads.
constexpr int kTradeSizeWrittenDigits = 18;
constexpr int kTradeSizePrecision = 4;
constexpr int kTradeSizeDecimals = 2;
// Integer parts longer than this switch the trade size to exponent form.
constexpr int kTradeSizeMaxIntegerDigits = 4;
constexpr int kTradeSizeMinExponentDigits = 2;
// Enough significant digits to write any float exactly (the smallest subnormal needs 105).
constexpr int kExactFloatDigits = 120;

// A decimal number as a digit string: value = 0.d1d2d3... x 10^(exponent + 1), so digits[0]
// stands at the power `exponent`. No digits means zero.
bool isDigit(char c);

struct Decimal {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Locale-independent: std::to_chars never looks at the C locale, which QApplication sets from
// the environment; except where the C library has no locale-free formatting for long double
// (MinGW's), and its fallback writes the locale's decimal separator: only the digits count.
Decimal writeSignificant(long double value, int significantDigits) {
    char buffer[kExactFloatDigits + 32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific, significantDigits - 1);
    const std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        d.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i)
        if (isDigit(text[i])) d.digits.push_back(text[i]);
    if (i < text.size())
        std::from_chars(text.data() + i + 1 + (text[i + 1] == '+' ? 1 : 0),
                        text.data() + text.size(), d.exponent);
    const std::size_t firstNonZero = d.digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        d.digits.clear();
        d.exponent = 0;
    }
    return d;
}

void dropTrailingZeros(Decimal& d) {
    const std::size_t last = d.digits.find_last_not_of('0');
    d.digits.resize(last == std::string::npos ? 0 : last + 1);
    if (d.digits.empty()) d.exponent = 0;
}

// Keeps the digits down to the power `lastPower`, rounding half away from zero on the first
// dropped digit. Trailing zeros are dropped.
void roundAtPower(Decimal& d, int lastPower) {
    const int keep = d.exponent - lastPower + 1;
    if (keep < 0) {
        d.digits.clear();
    } else if (keep < static_cast<int>(d.digits.size())) {
        const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
        d.digits.resize(static_cast<std::size_t>(keep));
        if (up) {
            int i = keep - 1;
            for (; i >= 0 && d.digits[static_cast<std::size_t>(i)] == '9'; --i)
                d.digits[static_cast<std::size_t>(i)] = '0';
            if (i >= 0) {
                ++d.digits[static_cast<std::size_t>(i)];
            } else {
                d.digits.insert(d.digits.begin(), '1');
                ++d.exponent;
            }
        }
    }
    dropTrailingZeros(d);
}

char digitAt(const Decimal& d, int power) {
    const int index = d.exponent - power;
    return index >= 0 && index < static_cast<int>(d.digits.size())
               ? d.digits[static_cast<std::size_t>(index)]
               : '0';
}

// Integer part (at least one digit), then "." and `decimals` digits if there are any. Zero has
// no sign.
std::string fixedText(const Decimal& d, int decimals) {
    std::string out;
    if (d.negative && !d.digits.empty()) out.push_back('-');
    for (int power = std::max(d.exponent, 0); power >= 0; --power)
        out.push_back(digitAt(d, power));
    if (decimals > 0) {
        out.push_back('.');
        for (int power = -1; power >= -decimals; --power)
            out.push_back(digitAt(d, power));
    }
    return out;
}

std::string nonFiniteText(long double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether a well-formed unsigned number that a double cannot hold is too large for it (else it
// is too small): the power of ten of its first significant digit is then positive.
bool isBeyondDoubleRange(std::string_view number) {
    const std::size_t exponentAt = number.find_first_of("eE");
    const std::string_view mantissa = number.substr(0, exponentAt);
    // Saturated: an exponent of a billion is as far out of range as any larger one.
    constexpr long kExponentBound = 1'000'000'000;
    long exponent = 0;
    if (exponentAt != std::string_view::npos) {
        std::string_view digits = number.substr(exponentAt + 1);
        const bool negativeExponent = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix(1);
        for (const char c : digits)
            exponent = std::min(kExponentBound, exponent * 10 + (c - '0'));
        if (negativeExponent) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_not_of("0.");
    if (first == std::string_view::npos) return false; // zero is in range
    const long magnitude =
        first < point ? static_cast<long>(point - first) - 1 : -static_cast<long>(first - point);
    return magnitude + exponent > 0;
}

} // namespace

std::string tradeSizeText(long double amount) {
    if (!std::isfinite(amount)) return nonFiniteText(amount);
    Decimal d = writeSignificant(amount, kTradeSizeWrittenDigits);
    // Whichever of the two limits keeps fewer digits decides where the rounding falls.
    roundAtPower(d, std::max(d.exponent - (kTradeSizePrecision - 1), -kTradeSizeDecimals));
    if (d.digits.empty() || d.exponent < kTradeSizeMaxIntegerDigits)
        return fixedText(d, kTradeSizeDecimals);

    std::string out;
    if (d.negative) out.push_back('-');
    out.push_back(d.digits[0]);
    if (d.digits.size() > 1) {
        out.push_back('.');
        out.append(d.digits, 1);
    }
    out.push_back('E');
    const std::string exponent = std::to_string(d.exponent);
    const auto width = static_cast<std::size_t>(kTradeSizeMinExponentDigits);
    if (exponent.size() < width) out.append(width - exponent.size(), '0');
    out.append(exponent);
    return out;
}

bool isNumberBoxInput(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return kNumberBoxCharacters.find(c) != std::string_view::npos;
    });
}

float clampNumberBoxValue(double value) {
    // Also catches NaN and turns -0 into 0.
    if (!(value > static_cast<double>(kNumberBoxMinimum))) return kNumberBoxMinimum;
    return static_cast<float>(std::min(value, static_cast<double>(kNumberBoxMaximum)));
}

std::string numberBoxText(float value) {
    if (!std::isfinite(value)) return nonFiniteText(value);
    Decimal d = writeSignificant(value, kExactFloatDigits);
    if (std::trunc(value) == value) {
        dropTrailingZeros(d);
        return fixedText(d, 0);
    }
    roundAtPower(d, -kNumberBoxDecimalDigits);
    return fixedText(d, kNumberBoxDecimalDigits);
}

std::optional<double> readNumberText(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t start = i;
    std::size_t mantissaDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        ++mantissaDigits;
    if (i < text.size() && text[i] == '.')
        for (++i; i < text.size() && isDigit(text[i]); ++i)
            ++mantissaDigits;
    if (mantissaDigits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (i != text.size()) return std::nullopt;

    // The grammar is checked above; std::from_chars takes no leading sign and ignores the locale.
    const std::string_view unsignedPart = text.substr(start);
    double value = 0.0;
    const auto read =
        std::from_chars(unsignedPart.data(), unsignedPart.data() + unsignedPart.size(), value);
    if (read.ec == std::errc::result_out_of_range)
        value = isBeyondDoubleRange(unsignedPart) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (read.ec != std::errc() || read.ptr != unsignedPart.data() + unsignedPart.size())
        return std::nullopt;
    return negative ? -value : value;
}

NumberBoxState commitEditedText(float held, std::string_view text) {
    const std::optional<double> read = readNumberText(text);
    const float value = read ? clampNumberBoxValue(*read) : held;
    return {value, numberBoxText(value)};
}

NumberBoxState acceptHandedText(float held, std::string_view text) {
    const std::optional<double> read = readNumberText(text);
    if (!read || std::abs(*read - static_cast<double>(held)) <= kHandedTextTolerance)
        return {held, std::string(text)};
    const float value = clampNumberBoxValue(*read);
    return {value, numberBoxText(value)};
}

} // namespace zentravo::board
