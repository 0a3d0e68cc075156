#include "sources/ticks.h"

#include "text/parsing.h"
#include "text/utc_time.h"

#include "feed/instruments.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zentravo::service {
namespace {

std::optional<double> tickTime(std::string_view text) {
    if (auto iso = parseTime(text)) return static_cast<double>(*iso);
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const auto seconds = parseFinite(text);
    if (!seconds || *seconds < kEarliestTime || *seconds >= kLatestTime) return std::nullopt;
    return seconds;
}

// The shortest text that reads back as the same number.
std::string printed(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "?";
}

std::int64_t minuteOf(double time) {
    const auto whole = static_cast<std::int64_t>(std::floor(time));
    return whole - whole % kBarSeconds;
}

} // namespace

std::string formatInstant(double time) {
    const double whole = std::floor(time);
    std::string text = formatSecond(static_cast<std::int64_t>(whole));
    const double fraction = time - whole;
    if (fraction <= 0) return text;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.3f", fraction);
    std::string decimals = std::string(digits).substr(1); // ".250"
    while (decimals.size() > 1 && decimals.back() == '0')
        decimals.pop_back();
    if (decimals == ".") return text;
    text.insert(text.size() - 1, decimals);
    return text;
}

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
    const auto p = parseNumber<double>(price);
    if (!p) return {{}, "bad price '" + std::string(price) + "'"};
    return {Tick{*instrument, *t, *p}, {}};
}

double maxTickJump(std::size_t instrument) {
    return feed::kInstruments[instrument].page == feed::kCurrencyPage ? kMaxCurrencyJump
                                                                      : kMaxStockJump;
}

TickResult TickBars::judgePrice(Instrument& in, const Tick& tick) {
    const double price = tick.price;
    const double level = kMarkets[tick.instrument].level;
    if (std::fpclassify(price) != FP_NORMAL || price <= 0)
        return {TickVerdict::BadPrice, "price " + printed(price) + " is no price"};
    if (price > level * kMaxLevelFactor || price < level / kMaxLevelFactor)
        return {TickVerdict::BadPrice, "price " + printed(price) + " is no price of " +
                                           std::string(feed::kInstruments[tick.instrument].key)};
    if (!in.recent) return {};
    const double bound = maxTickJump(tick.instrument);
    const auto within = [&](double from) { return std::fabs(price / from - 1) <= bound; };
    if (within(*in.recent) || (in.jumpedTo && within(*in.jumpedTo))) {
        in.jumpedTo.reset();
        return {};
    }
    in.jumpedTo = price;
    return {TickVerdict::Jump,
            "price " + printed(price) + " is " +
                printed(std::round(std::fabs(price / *in.recent - 1) * 1000) / 10) +
                " % from the recent " + printed(*in.recent) + " (at most " + printed(bound * 100) +
                " % a tick)"};
}

TickResult TickBars::add(const Tick& tick, double arrival, std::vector<BarEvent>& closed) {
    Instrument& in = m_instruments[tick.instrument];
    if (TickResult judged = judgePrice(in, tick); judged.verdict != TickVerdict::Used)
        return judged;
    if (tick.time > arrival + kMaxTickLeadSeconds)
        return {TickVerdict::Ahead, "tick at " + formatInstant(tick.time) + " is " +
                                        printed(std::round((tick.time - arrival) * 10) / 10) +
                                        " s ahead of the clock (at most " +
                                        printed(kMaxTickLeadSeconds) + " s)"};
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
        in.closeStamp = tick.time;
    } else {
        in.forming->high = std::max(in.forming->high, tick.price);
        in.forming->low = std::min(in.forming->low, tick.price);
        // A tick that comes after a later-stamped one of its minute is no later price.
        if (tick.time >= in.closeStamp) {
            in.forming->close = tick.price;
            in.closeStamp = tick.time;
        }
    }
    in.recent = tick.price;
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

std::optional<double> TickBars::clock(double now) const {
    std::optional<double> newest;
    for (const Instrument& in : m_instruments) {
        if (!in.recent) continue;
        const double at = in.newestTick + (now - in.lastArrival);
        if (!newest || at > *newest) newest = at;
    }
    return newest;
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
