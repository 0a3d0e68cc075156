#include "sources/ticks.h"

#include "text/parsing.h"
#include "text/utc_time.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {
namespace {

std::optional<double> tickTime(std::string_view text) {
    if (auto iso = parseTime(text)) return static_cast<double>(*iso);
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const auto seconds = parseFinite(text);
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
    const auto second = first == std::string_view::npos ? first : line.find(',', first + 1);
    if (second == std::string_view::npos || line.find(',', second + 1) != std::string_view::npos)
        return {{}, "expected SYMBOL,unix_time,price"};
    const std::string_view symbol = trimmed(line.substr(0, first));
    const std::string_view time = trimmed(line.substr(first + 1, second - first - 1));
    const std::string_view price = trimmed(line.substr(second + 1));
    const auto instrument = findInstrumentLoosely(symbol);
    if (!instrument) return {{}, "unknown instrument '" + std::string(symbol) + "'"};
    const auto t = tickTime(time);
    if (!t) return {{}, "bad time '" + std::string(time) + "'"};
    const auto p = parseFinite(price);
    if (!p || *p <= 0) return {{}, "bad price '" + std::string(price) + "'"};
    return {Tick{*instrument, *t, *p}, {}};
}

TickResult TickBars::add(const Tick& tick, double arrival, std::vector<BarEvent>& closed) {
    if (tick.time > arrival + kMaxTickLeadSeconds)
        return {TickVerdict::Ahead, "tick at " + formatMinute(minuteOf(tick.time)) +
                                        " is more than " +
                                        std::to_string(static_cast<int>(kMaxTickLeadSeconds)) +
                                        " s ahead of the clock"};
    Instrument& in = m_instruments[tick.instrument];
    // Closing first what the clock has closed makes the outcome the same whenever the
    // quiet bars were last looked for.
    closeIfQuiet(tick.instrument, arrival, closed);
    const std::int64_t minute = minuteOf(tick.time);
    if ((in.lastClosed && minute <= *in.lastClosed) || (in.forming && minute < in.forming->time))
        return {TickVerdict::Late,
                "tick at " + formatMinute(minute) + " is for a minute already closed"};

    if (in.forming && minute > in.forming->time) {
        closed.push_back({tick.instrument, *in.forming});
        in.lastClosed = in.forming->time;
        in.forming.reset();
    }
    if (!in.forming) {
        in.forming = Bar{minute, tick.price, tick.price, tick.price, tick.price};
    } else {
        in.forming->high = std::max(in.forming->high, tick.price);
        in.forming->low = std::min(in.forming->low, tick.price);
        in.forming->close = tick.price;
    }
    in.newestTick = std::max(in.newestTick, tick.time);
    in.lastArrival = arrival;
    return {};
}

bool TickBars::closeIfQuiet(std::size_t instrument, double now, std::vector<BarEvent>& closed) {
    Instrument& in = m_instruments[instrument];
    if (!in.forming) return false;
    const double clock = in.newestTick + (now - in.lastArrival);
    if (clock < static_cast<double>(in.forming->closeTime()) + kTickCloseGraceSeconds) return false;
    closed.push_back({instrument, *in.forming});
    in.lastClosed = in.forming->time;
    in.forming.reset();
    return true;
}

void TickBars::closedUntil(std::size_t instrument, std::int64_t minute) {
    std::optional<std::int64_t>& last = m_instruments[instrument].lastClosed;
    last = std::max(last.value_or(minute), minute);
}

void TickBars::closeQuiet(double now, std::vector<BarEvent>& closed) {
    const std::size_t first = closed.size();
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        closeIfQuiet(i, now, closed);
    std::sort(closed.begin() + static_cast<std::ptrdiff_t>(first), closed.end(),
              [](const BarEvent& a, const BarEvent& b) {
                  return a.bar.time != b.bar.time ? a.bar.time < b.bar.time
                                                  : a.instrument < b.instrument;
              });
}

} // namespace zentravo::service
