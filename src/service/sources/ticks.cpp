/*
 * Turns single price ticks into one-bar-per-minute events for each instrument, after deciding
 * whether a tick can be believed. A line is parsed into a tick, which add() checks for price,
 * clock lead and kind of stream. Until its instrument has a recent price it queues in wait();
 * after that decide() judges lateness and jumps, and updates the forming bar. State is kept per
 * instrument, except the stream's kind and start time, which all instruments share. Bars close
 * when a later minute's tick is used or when closeQuiet() finds their minute over, so callers must
 * keep calling it to close bars in a silent market. Nothing here locks; callers serialise the
 * calls.
 */
#include "sources/ticks.h"

#include "text/numbers.h"
#include "text/parsing.h"
#include "text/utc_time.h"

#include "feed/instruments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace zentravo::service {
namespace {

// ISO text is tried first. Otherwise only digits and dots are let through, so a sign, an exponent
// or "nan" is refused before the number parser sees it. The accepted range includes kEarliestTime
// and excludes kLatestTime.
std::optional<double> tickTime(std::string_view text) {
    if (auto iso = parseTime(text)) return static_cast<double>(*iso);
    if (text.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const auto seconds = parseFinite(text);
    if (!seconds || *seconds < kEarliestTime || *seconds >= kLatestTime) return std::nullopt;
    return seconds;
}

// The shortest text that reads back as the same number.
std::string printed(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer is large enough.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : "?";
}

// Start of the bar that holds the time: with a kBarSeconds of 60, 125.7 is floored to 125 and
// gives 120.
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
    // Three decimals, without the leading 0 and then without trailing zeros: .250 becomes .25. A
    // fraction under half a millisecond leaves only the dot, and the plain second is returned.
    std::string decimals = fixedDecimals(fraction, 3).substr(1); // ".250"
    while (decimals.size() > 1 && decimals.back() == '0')
        decimals.pop_back();
    if (decimals == ".") return text;
    // Goes in before the last character, so this relies on formatSecond() ending in a
    // one-character zone mark.
    text.insert(text.size() - 1, decimals);
    return text;
}

// Has three outcomes: a tick, an error text, or neither for a blank line, which takeLine() counts
// but does not report.
TickLine parseTickLine(std::string_view line) {
    line = trimmed(line);
    if (line.empty()) return {};
    const auto first = line.find(',');
    // With no first comma, second is npos too, so the next test covers both missing commas as well
    // as a surplus one.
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
    // Whether the number is a plausible price is left to badPrice(), which also sees ticks that
    // never were text.
    const auto p = parseNumber<double>(price);
    if (!p) return {{}, "bad price '" + std::string(price) + "'"};
    return {Tick{*instrument, *t, *p}, {}};
}

double maxTickJump(std::size_t instrument) {
    return feed::kInstruments[instrument].page == feed::kCurrencyPage ? kMaxCurrencyJump
                                                                      : kMaxStockJump;
}

// FP_NORMAL shuts out NaN, infinity, zero and denormals, so later code can divide by any price
// that passes. The second test is a coarse band around the market's level: a level of 100 and a
// factor of 10 would admit 10 to 1000, ends included. An empty result means Used.
TickResult TickBars::badPrice(const Tick& tick) {
    const double price = tick.price;
    const double level = kMarkets[tick.instrument].level;
    if (std::fpclassify(price) != FP_NORMAL || price <= 0)
        return {TickVerdict::BadPrice, "price " + printed(price) + " is no price"};
    if (price > level * kMaxLevelFactor || price < level / kMaxLevelFactor)
        return {TickVerdict::BadPrice, "price " + printed(price) + " is no price of " +
                                           std::string(feed::kInstruments[tick.instrument].key)};
    return {};
}

// The first tick to get here fixes the kind for all instruments, if none is set, even if that tick
// is refused later. A stamp slightly ahead of the clock gives a negative lag and counts as live.
TickResult TickBars::judgeKind(const Tick& tick, double arrival) {
    const double lag = arrival - tick.time;
    const bool live = lag <= kMaxLiveTickLagSeconds;
    if (!m_kind) m_kind = live ? RecordKind::Live : RecordKind::Recorded;
    if (*m_kind == RecordKind::Live && !live)
        return {TickVerdict::Behind, "tick at " + formatInstant(tick.time) + " is " +
                                         printed(std::round(lag * 10) / 10) +
                                         " s behind the clock (a live feed's at most " +
                                         printed(kMaxLiveTickLagSeconds) + " s)"};
    if (*m_kind == RecordKind::Recorded && live)
        return {TickVerdict::Live, "tick at " + formatInstant(tick.time) + " is live (within " +
                                       printed(kMaxLiveTickLagSeconds) +
                                       " s of the clock), and this record is of a recorded tick "
                                       "stream: give live prices a history of their own"};
    return {};
}

// Needs in.recent to be set. A refused price is remembered in in.jumped, so a real move to a new
// level is accepted once enough ticks confirm it.
TickResult TickBars::judgeMove(Instrument& in, const Tick& tick) {
    const double price = tick.price;
    const double bound = maxTickJump(tick.instrument);
    const auto within = [&](double from) { return std::fabs(price / from - 1) <= bound; };
    const auto percentFrom = [&](double from) {
        return printed(std::round(std::fabs(price / from - 1) * 1000) / 10);
    };
    // The prices of the last minute of stamps before this one.
    std::optional<double> outside;
    // Catches a drift made of small steps: with a bound of 2 %, 100, 101.5, 103 passes each step,
    // yet 103 is 3 % from 100. The farthest such price is kept for the report.
    for (const auto& [stamp, used] : in.window)
        if (stamp >= tick.time - kJumpWindowSeconds && !within(used) &&
            (!outside || std::fabs(price / used - 1) > std::fabs(price / *outside - 1)))
            outside = used;
    if (within(*in.recent) && !outside) {
        // An accepted tick discards the rejected ones, so a new level must be confirmed with no
        // accepted tick in between.
        in.jumped.clear();
        return {};
    }
    // Rejected ticks that agree with one another make the new level.
    std::vector<double> agreeing{price};
    for (const double p : in.jumped)
        if (within(p)) agreeing.push_back(p);
    const auto [low, high] = std::minmax_element(agreeing.begin(), agreeing.end());
    // Being near the new price is not enough, as two prices may lie on either side of it: at 2 %,
    // 98.5 and 101.5 both agree with 100 but are 3 % apart.
    if (agreeing.size() >= kAgreeingTicks && *high / *low - 1 <= bound) {
        in.jumped.clear();
        // Prices of the old level would otherwise refuse the next ticks at the new one. Only the
        // present tick is used; those rejected earlier stay rejected.
        in.window.clear();
        return {};
    }
    in.jumped.push_back(price);
    if (in.jumped.size() > kMaxWaitingTicks) in.jumped.erase(in.jumped.begin());
    if (!within(*in.recent))
        return {TickVerdict::Jump, "price " + printed(price) + " is " + percentFrom(*in.recent) +
                                       " % from the recent " + printed(*in.recent) + " (at most " +
                                       printed(bound * 100) + " % a tick)"};
    return {TickVerdict::Jump, "price " + printed(price) + " is " + percentFrom(*outside) +
                                   " % from " + printed(*outside) +
                                   ", a price of its last minute (at most " + printed(bound * 100) +
                                   " % in a minute)"};
}

// The order matters: a tick with a bad price or too far ahead is refused before judgeKind(), so it
// cannot fix the stream's kind. One call may decide no tick, or several when waiting ones are
// released.
void TickBars::add(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
                   std::vector<TickOutcome>& decided) {
    if (TickResult bad = badPrice(tick); bad.verdict != TickVerdict::Used)
        return decided.push_back({tick, tag, std::move(bad)});
    if (tick.time > arrival + kMaxTickLeadSeconds)
        return decided.push_back(
            {tick,
             tag,
             {TickVerdict::Ahead, "tick at " + formatInstant(tick.time) + " is " +
                                      printed(std::round((tick.time - arrival) * 10) / 10) +
                                      " s ahead of the clock (at most " +
                                      printed(kMaxTickLeadSeconds) + " s)"}});
    if (TickResult kind = judgeKind(tick, arrival); kind.verdict != TickVerdict::Used)
        return decided.push_back({tick, tag, std::move(kind)});
    if (!m_instruments[tick.instrument].recent) return wait(tick, arrival, tag, closed, decided);
    decide(tick, arrival, tag, closed, decided);
}

TickResult TickBars::add(const Tick& tick, double arrival, std::vector<BarEvent>& closed) {
    std::vector<TickOutcome> decided;
    add(tick, arrival, 0, closed, decided);
    // No outcome means the tick was queued. When the queue is released, this tick was the last in
    // it, so the last outcome is its own.
    return decided.empty() ? TickResult{TickVerdict::Waiting, {}} : decided.back().result;
}

void TickBars::wait(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
                    std::vector<TickOutcome>& decided) {
    Instrument& in = m_instruments[tick.instrument];
    in.waiting.push_back({tick, arrival, tag});
    // Its level: the first of kAgreeingTicks waiting ticks within the bound of one another.
    const double bound = maxTickJump(tick.instrument);
    // These point into in.waiting, which must not change until the level has been read from them.
    std::vector<const Instrument::Waiting*> agreeing;
    for (const Instrument::Waiting& w : in.waiting)
        if (std::fabs(w.tick.price / tick.price - 1) <= bound) agreeing.push_back(&w);
    double low = tick.price, high = tick.price;
    for (const Instrument::Waiting* w : agreeing) {
        low = std::min(low, w->tick.price);
        high = std::max(high, w->tick.price);
    }
    if (agreeing.size() >= kAgreeingTicks && high / low - 1 <= bound) {
        in.recent = agreeing.front()->tick.price;
        // Each is judged now as it would have been had the level been known when it came.
        const std::vector<Instrument::Waiting> waited = std::move(in.waiting);
        in.waiting.clear();
        // Replayed in order of coming, each with its own arrival time. Ticks that did not agree
        // are replayed too, and may now be refused as jumps.
        for (const Instrument::Waiting& w : waited)
            decide(w.tick, w.arrival, w.tag, closed, decided);
        return;
    }
    // Keeps the queue at kMaxWaitingTicks at most; the oldest tick is given up and reported under
    // its own tag.
    if (in.waiting.size() > kMaxWaitingTicks) {
        const Instrument::Waiting oldest = in.waiting.front();
        in.waiting.erase(in.waiting.begin());
        decided.push_back(
            {oldest.tick,
             oldest.tag,
             {TickVerdict::Unconfirmed,
              "price " + printed(oldest.tick.price) + " of " +
                  std::string(feed::kInstruments[oldest.tick.instrument].key) +
                  " was not confirmed: no " + std::to_string(kAgreeingTicks - 1) +
                  " other ticks within " + printed(bound * 100) + " % of it came while " +
                  std::to_string(kMaxWaitingTicks) + " waited for the instrument's first level"}});
    }
}

void TickBars::decide(const Tick& tick, double arrival, long tag, std::vector<BarEvent>& closed,
                      std::vector<TickOutcome>& decided) {
    Instrument& in = m_instruments[tick.instrument];
    // Closing first what the clock has closed makes the outcome the same whenever the
    // quiet bars were last looked for.
    closeIfQuiet(tick.instrument, arrival, closed);
    const std::int64_t minute = minuteOf(tick.time);
    // Using <= means a closed minute never reopens, even if its bar was dropped as partial.
    if ((in.lastClosed && minute <= *in.lastClosed) || (in.forming && minute < in.forming->time))
        return decided.push_back({tick,
                                  tag,
                                  {TickVerdict::Late, "tick at " + formatMinute(minute) +
                                                          " is for a minute already closed"}});
    if (TickResult move = judgeMove(in, tick); move.verdict != TickVerdict::Used)
        return decided.push_back({tick, tag, std::move(move)});

    // Comes after judgeMove(), so a refused price stamped in a later minute cannot close the bar.
    if (in.forming && minute > in.forming->time) closeForming(tick.instrument, closed);
    if (!in.forming) {
        in.forming = Bar{minute, tick.price, tick.price, tick.price, tick.price};
        // A live feed started at 150.5 saw only part of the minute from 120, so that bar is marked
        // partial. Recorded streams are never marked.
        in.formingPartial =
            m_kind == RecordKind::Live && m_startedAt && static_cast<double>(minute) < *m_startedAt;
        in.closeStamp = tick.time;
    } else {
        in.forming->high = std::max(in.forming->high, tick.price);
        in.forming->low = std::min(in.forming->low, tick.price);
        // A tick that comes after a later-stamped one of its minute is no later price.
        if (tick.time >= in.closeStamp) {
            // With equal stamps the tick that came later sets the close.
            in.forming->close = tick.price;
            in.closeStamp = tick.time;
        }
    }
    in.recent = tick.price;
    in.window.emplace_back(tick.time, tick.price);
    // Measured from the newest stamp, so a tick arriving out of order does not stretch the window.
    std::erase_if(in.window, [&](const auto& used) {
        return used.first < std::max(in.newestTick, tick.time) - kJumpWindowSeconds;
    });
    in.newestTick = std::max(in.newestTick, tick.time);
    in.lastArrival = arrival;
    in.everUsed = true;
    decided.push_back({tick, tag, {}});
}

// Needs a forming bar. lastClosed advances even for a dropped partial bar, so its further ticks
// are late.
void TickBars::closeForming(std::size_t instrument, std::vector<BarEvent>& closed) {
    Instrument& in = m_instruments[instrument];
    // A minute the feed saw only the end of is dropped, as the one open when it ends.
    if (!in.formingPartial) closed.push_back({instrument, *in.forming});
    in.lastClosed = in.forming->time;
    in.forming.reset();
    in.formingPartial = false;
}

bool TickBars::closeIfQuiet(std::size_t instrument, double now, std::vector<BarEvent>& closed) {
    Instrument& in = m_instruments[instrument];
    if (!in.forming) return false;
    // Feed time is the newest stamp plus the time since the last used tick arrived, so recorded
    // streams work too. If stamp 115 arrived at 1000, a bar ending at 120 with 3 s of grace closes
    // at 1008.
    const double clock = in.newestTick + (now - in.lastArrival);
    if (clock < static_cast<double>(in.forming->closeTime()) + kTickCloseGraceSeconds) return false;
    closeForming(instrument, closed);
    return true;
}

void TickBars::closedUntil(std::size_t instrument, std::int64_t minute,
                           std::optional<double> close) {
    Instrument& in = m_instruments[instrument];
    // Never moves back, so an older kept minute cannot reopen a later one.
    in.lastClosed = std::max(in.lastClosed.value_or(minute), minute);
    if (close) levelAt(instrument, *close);
}

void TickBars::levelAt(std::size_t instrument, double price) {
    Instrument& in = m_instruments[instrument];
    // Only fills in a level before any tick has been used or queued; the first tick then skips
    // wait() and is judged against this price.
    if (in.waiting.empty() && !in.everUsed) in.recent = price;
}

// The furthest-on feed time among instruments with a used tick, or nothing before the first; a
// level set by levelAt() does not count.
std::optional<double> TickBars::clock(double now) const {
    std::optional<double> newest;
    for (const Instrument& in : m_instruments) {
        if (!in.everUsed) continue;
        const double at = in.newestTick + (now - in.lastArrival);
        if (!newest || at > *newest) newest = at;
    }
    return newest;
}

void TickBars::closeQuiet(double now, std::vector<BarEvent>& closed) {
    const std::size_t first = closed.size();
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        closeIfQuiet(i, now, closed);
    // Sorts only the bars added by this call, leaving earlier ones in place. An instrument adds at
    // most one, so time and then instrument give a fixed order.
    std::sort(closed.begin() + static_cast<std::ptrdiff_t>(first), closed.end(),
              [](const BarEvent& a, const BarEvent& b) {
                  return a.bar.time != b.bar.time ? a.bar.time < b.bar.time
                                                  : a.instrument < b.instrument;
              });
}

} // namespace zentravo::service
