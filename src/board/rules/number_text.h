#pragma once
// The numbers the board writes and reads, without widgets: the trade size text, and the number
// box's rules for reading, showing and taking a value, both written by one decimal-digit
// engine. All text uses "." as the decimal separator whatever the user's locale.

#include <optional>
#include <string>
#include <string_view>

namespace zentravo::board {

// The amount as the board hands it to the trade size box: at most four significant digits and
// at most two decimals, "1234.00" style up to four integer digits, "1.235E04" style beyond.
std::string tradeSizeText(long double amount);

// Both number boxes (balance and trade size) share range, steps and decimals.
inline constexpr float kNumberBoxMinimum = 0.0f;
inline constexpr float kNumberBoxMaximum = 1.0e18f;       // 999999984306749440 in single precision
inline constexpr double kNumberBoxHorizontalStep = 100.0; // arrow keys, horizontal drag
inline constexpr double kNumberBoxVerticalStep = 1000.0;  // vertical drag
inline constexpr int kNumberBoxDecimalDigits = 2;
// A handed text replaces the held value only when it differs by more than this: one hundredth
// of the smallest decimal step.
inline constexpr double kHandedTextTolerance = 0.0001;

// The characters a user may type into a number box.
inline constexpr std::string_view kNumberBoxCharacters = "0123456789.,-+";
bool isNumberBoxInput(std::string_view text);

// NaN becomes the minimum; everything else is clamped to the range and held in single precision.
float clampNumberBoxValue(double value);

// The box's own form of a value: integer digits alone for a value without fraction (every
// float from 2^23 up, so large values are written as the exact integer the float holds),
// otherwise exactly two decimals, rounded half away from zero.
std::string numberBoxText(float value);

// Reads "[+|-]digits[.digits][(e|E)[+|-]digits]" with "." as the only decimal separator; at
// least one digit before the exponent. Anything else, including "," and spaces, does not read
// as a number. A number of any length reads: one too large for a double as infinity, one too
// small as zero (with its sign), so a box clamps it like any other.
std::optional<double> readNumberText(std::string_view text);

// What a number box holds and shows after an event.
struct NumberBoxState {
    float value = 0.0f;
    std::string text;

    bool operator==(const NumberBoxState&) const = default;
};

// The user finished an edit: text that reads as a number becomes the value (clamped), any other
// text gives way to the held value; either way the box then shows its own form.
NumberBoxState commitEditedText(float held, std::string_view text);

// The program handed the box a text: it stays as given unless it reads as a number more than
// kHandedTextTolerance away from the held value, which then becomes the value in the box's own
// form.
NumberBoxState acceptHandedText(float held, std::string_view text);

} // namespace zentravo::board
