#pragma once
// The board's update period: how often a board asks the service for the message. The board's
// timer runs at it; the service tells a client to ask again about a dead feed after it, and
// lets a trade enter one period after its signal, the earliest a trader watching a board can
// act on it.

#include <array>

namespace zentravo::feed {

inline constexpr int kUpdatePeriodSeconds = 15;

// `n` in decimal, ending in a zero byte: a text that is a constant, as a header field's value
// must be.
template <int n> constexpr auto decimalText() {
    static_assert(n >= 0);
    constexpr int digits = [] {
        int d = 1;
        for (int rest = n; rest >= 10; rest /= 10)
            ++d;
        return d;
    }();
    std::array<char, digits + 1> text{};
    int rest = n;
    for (int i = digits - 1; i >= 0; --i, rest /= 10)
        text[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
    return text;
}

// The period in seconds as text ("15").
inline constexpr auto kUpdatePeriodText = decimalText<kUpdatePeriodSeconds>();

} // namespace zentravo::feed
