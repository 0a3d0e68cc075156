/*
 * Turns tick lines into checked ticks and folds them into bars, one forming bar per instrument.
 * parseTickLine gives a tick, an error, or neither for a blank line. TickBars::add first closes
 * the bars the tick's time has passed, then places the tick. The last closed minute, kept per
 * instrument, stops a late tick from reopening a finished bar.
 */
#include "ticks.h"

#include "utc_time.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zentravo::service {
namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<double> number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end check refuses "1.1x"; it
    // also reads "inf" and "nan", which isfinite refuses.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<double> tickTime(std::string_view text) {
    if (auto iso = parseTime(text)) return static_cast<double>(*iso);
    // number alone would also take an exponent, as in "1e9". "1.2.3" passes here, but number stops
    // at its second dot and refuses it.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const auto seconds = number(text);
    if (!seconds || *seconds < kEarliestTime || *seconds >= kLatestTime) return std::nullopt;
    return seconds;
}

std::int64_t minuteOf(double time) {
    const auto whole = static_cast<std::int64_t>(std::floor(time));
    return whole - whole % kBarSeconds;
}

} // namespace

TickLine parseTickLine(std::string_view line) {
    line = trimmed(line);
    if (line.empty()) return {};
    const auto first = line.find(',');
    // Without a first comma, first + 1 would wrap to 0. In "EURUSD,60,1.1" the commas are at 6 and
    // 9, so the time is the 2 characters from 7.
    const auto second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos)
        return {{}, "expected SYMBOL,unix_time,price"};
    const std::string_view symbol = trimmed(line.substr(0, first));
    const std::string_view time = trimmed(line.substr(first + 1, second - first - 1));
    const std::string_view price = trimmed(line.substr(second + 1));
    const auto instrument = findInstrument(symbol);
    if (!instrument) return {{}, "unknown instrument '" + std::string(symbol) + "'"};
    const auto t = tickTime(time);
    if (!t) return {{}, "bad time '" + std::string(time) + "'"};
    const auto p = number(price);
    if (!p || *p <= 0) return {{}, "bad price '" + std::string(price) + "'"};
    return {Tick{*instrument, *t, *p}, {}};
}

std::string TickBars::add(const Tick& tick, std::vector<BarEvent>& closed) {
    // Must come first: a bar of this instrument that the tick ends is then in m_lastClosed before
    // the check below. These closes stand even if the tick is refused.
    closeUpTo(tick.time, closed);
    const std::int64_t minute = minuteOf(tick.time);
    const auto& last = m_lastClosed[tick.instrument];
    auto& bar = m_forming[tick.instrument];
    // While the bar starting at 120 forms, a tick at 119.5 belongs to an earlier minute and is
    // refused.
    if ((last && minute <= *last) || (bar && minute < bar->time))
        return "tick at " + formatMinute(minute) + " is older than a bar already built";
    m_streamTime = std::max(m_streamTime.value_or(tick.time), tick.time);

    if (!bar) {
        bar = Bar{minute, tick.price, tick.price, tick.price, tick.price};
    } else {
        bar->high = std::max(bar->high, tick.price);
        bar->low = std::min(bar->low, tick.price);
        bar->close = tick.price;
    }
    return {};
}

void TickBars::closeUpTo(double time, std::vector<BarEvent>& closed) {
    const std::size_t first = closed.size();
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        auto& bar = m_forming[i];
        if (!bar || static_cast<double>(bar->closeTime()) > time) continue;
        closed.push_back({i, *bar});
        m_lastClosed[i] = bar->time;
        bar.reset();
    }
    // Sorts only what this call appended; events the caller already had keep their places.
    std::sort(closed.begin() + static_cast<std::ptrdiff_t>(first), closed.end(),
              [](const BarEvent& a, const BarEvent& b) {
                  return a.bar.time != b.bar.time ? a.bar.time < b.bar.time
                                                  : a.instrument < b.instrument;
              });
}

} // namespace zentravo::service
