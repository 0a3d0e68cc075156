#include "market/calendar.h"

#include "feed/instruments.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

namespace zentravo::service {
namespace {

using namespace std::chrono;

constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
// Juneteenth closes the NYSE from this year on.
constexpr int kFirstJuneteenth = 2022;

// An interval of UTC seconds, [first, second).
using Interval = std::pair<std::int64_t, std::int64_t>;

LocalDay dayOf(year_month_day date) {
    return static_cast<LocalDay>(sys_days(date).time_since_epoch().count());
}

LocalDay dayOf(year_month_weekday date) {
    return static_cast<LocalDay>(sys_days(date).time_since_epoch().count());
}

LocalDay dayOf(year_month_weekday_last date) {
    return static_cast<LocalDay>(sys_days(date).time_since_epoch().count());
}

year_month_day dateOf(LocalDay day) {
    return year_month_day{sys_days{days{day}}};
}

// 0 for Sunday.
int weekdayOf(LocalDay day) {
    return static_cast<int>(weekday{sys_days{days{day}}}.c_encoding());
}

// A fixed holiday on a weekend moved as the NYSE moves it: Saturday to the Friday before,
// Sunday to the Monday after.
LocalDay nearestWeekday(LocalDay day) {
    switch (weekdayOf(day)) {
    case 6:
        return day - 1;
    case 0:
        return day + 1;
    default:
        return day;
    }
}

// The weekday on or after `day`, skipping the days in `taken`.
LocalDay nextFreeWeekday(LocalDay day, const std::set<LocalDay>& taken) {
    while (weekdayOf(day) == 0 || weekdayOf(day) == 6 || taken.count(day))
        ++day;
    return day;
}

bool isWeekend(LocalDay day) {
    const int w = weekdayOf(day);
    return w == 0 || w == 6;
}

void addNyse(int y, DayRules& rules) {
    const year yy{y};
    auto& closed = rules.closed;
    // New Year's Day on a Saturday is not made up on the Friday before: that Friday ends the
    // year's books.
    const LocalDay newYear = dayOf(yy / January / 1);
    if (weekdayOf(newYear) != 6) closed.insert(nearestWeekday(newYear));
    closed.insert(dayOf(yy / January / Monday[3]));
    closed.insert(dayOf(yy / February / Monday[3]));
    closed.insert(easterSunday(y) - 2);
    closed.insert(dayOf(yy / May / Monday[last]));
    if (y >= kFirstJuneteenth) closed.insert(nearestWeekday(dayOf(yy / June / 19)));
    closed.insert(nearestWeekday(dayOf(yy / July / 4)));
    closed.insert(dayOf(yy / September / Monday[1]));
    const LocalDay thanksgiving = dayOf(yy / November / Thursday[4]);
    closed.insert(thanksgiving);
    closed.insert(nearestWeekday(dayOf(yy / December / 25)));

    const auto early = [&](LocalDay day) {
        const int w = weekdayOf(day);
        return w >= 1 && w <= 4;
    };
    rules.early[thanksgiving + 1] = 0;
    if (const LocalDay eve = dayOf(yy / July / 3); early(eve)) rules.early[eve] = 0;
    if (const LocalDay eve = dayOf(yy / December / 24); early(eve)) rules.early[eve] = 0;
}

void addLse(int y, DayRules& rules) {
    const year yy{y};
    auto& closed = rules.closed;
    closed.insert(nextFreeWeekday(dayOf(yy / January / 1), {}));
    const LocalDay easter = easterSunday(y);
    closed.insert(easter - 2);
    closed.insert(easter + 1);
    closed.insert(dayOf(yy / May / Monday[1]));
    closed.insert(dayOf(yy / May / Monday[last]));
    closed.insert(dayOf(yy / August / Monday[last]));
    // Christmas Day first, then Boxing Day, each on the next weekday the other leaves free.
    std::set<LocalDay> christmas;
    christmas.insert(nextFreeWeekday(dayOf(yy / December / 25), christmas));
    christmas.insert(nextFreeWeekday(dayOf(yy / December / 26), christmas));
    closed.insert(christmas.begin(), christmas.end());
}

// The last weekday before `day` that is not closed.
LocalDay lastTradingDayBefore(LocalDay day, const std::set<LocalDay>& closed) {
    do
        --day;
    while (isWeekend(day) || closed.count(day));
    return day;
}

// Each day's open stretches in local minutes of that day, [from, to); to may be the day's end.
struct LocalPiece {
    LocalDay day;
    int from;
    int to;
};

std::int64_t toUtc(const date::time_zone* zone, LocalDay day, int minute) {
    const std::int64_t local = static_cast<std::int64_t>(day) * kSecondsPerDay + minute * 60;
    if (!zone) return local;
    // A time the clock change skips or repeats (never an exchange's) takes its first instant.
    const auto utc = zone->to_sys(date::local_seconds{seconds{local}}, date::choose::earliest);
    return utc.time_since_epoch().count();
}

LocalDay localDayOf(const date::time_zone* zone, std::int64_t time) {
    std::int64_t local = time;
    if (zone) local = zone->to_local(date::sys_seconds{seconds{time}}).time_since_epoch().count();
    return static_cast<LocalDay>(local >= 0 ? local / kSecondsPerDay
                                            : (local - kSecondsPerDay + 1) / kSecondsPerDay);
}

// The market's open intervals touching the local days [first, last], merged, in UTC.
std::vector<Interval> openIntervals(const MarketHours& market, LocalDay first, LocalDay last) {
    std::vector<Interval> out;
    int rulesYear = 0;
    DayRules rules;
    for (LocalDay day = first; day <= last; ++day) {
        const int y = static_cast<int>(dateOf(day).year());
        if (y != rulesYear) {
            rules = rulesForYear(market, y);
            rulesYear = y;
        }
        if (rules.closed.count(day)) continue;
        int end = kMinutesPerDay;
        if (const auto early = rules.early.find(day); early != rules.early.end())
            end = early->second;
        const int dayStart = weekdayOf(day) * kMinutesPerDay;
        for (const WeeklySpan& span : market.week)
            for (const int shift : {-kMinutesPerWeek, 0}) {
                const int from = std::max(span.from + shift, dayStart);
                const int to =
                    std::min({span.to + shift, dayStart + kMinutesPerDay, dayStart + end});
                if (from < to)
                    out.emplace_back(toUtc(market.zone, day, from - dayStart),
                                     toUtc(market.zone, day, to - dayStart));
            }
    }
    std::sort(out.begin(), out.end());
    std::vector<Interval> merged;
    for (const Interval& i : out) {
        if (!merged.empty() && i.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, i.second);
        else if (i.first < i.second)
            merged.push_back(i);
    }
    return merged;
}

// Where both lists are open.
std::vector<Interval> intersect(const std::vector<Interval>& a, const std::vector<Interval>& b) {
    std::vector<Interval> out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const std::int64_t from = std::max(a[i].first, b[j].first);
        const std::int64_t to = std::min(a[i].second, b[j].second);
        if (from < to) out.emplace_back(from, to);
        (a[i].second < b[j].second ? i : j)++;
    }
    return out;
}

bool tradesAlways(const MarketHours& market) {
    return market.week.size() == 1 && market.week[0].to - market.week[0].from >= kMinutesPerWeek &&
           market.holidays == HolidayRules::None && market.closed.empty() &&
           market.closesEarly.empty();
}

MarketHours weekdays(std::string name, std::string zone, int open, int close) {
    MarketHours m;
    m.name = std::move(name);
    m.zoneName = std::move(zone);
    for (int day = 1; day <= 5; ++day)
        m.week.push_back({day * kMinutesPerDay + open, day * kMinutesPerDay + close});
    return m;
}

constexpr int hm(int hour, int minute) {
    return hour * 60 + minute;
}

LocalDay on(int y, unsigned m, unsigned d) {
    return dayOf(year{y} / month{m} / day{d});
}

} // namespace

LocalDay easterSunday(int y) {
    // The anonymous Gregorian computus (Meeus, Jones, Butcher).
    const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4;
    const int f = (b + 8) / 25, g = (b - f + 1) / 3;
    const int h = (19 * a + b - d - g + 15) % 30;
    const int i = c / 4, k = c % 4;
    const int l = (32 + 2 * e + 2 * i - h - k) % 7;
    const int m = (a + 11 * h + 22 * l) / 451;
    const int month = (h + l - 7 * m + 114) / 31;
    const int day = (h + l - 7 * m + 114) % 31 + 1;
    return on(y, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

DayRules rulesForYear(const MarketHours& market, int y) {
    DayRules rules;
    switch (market.holidays) {
    case HolidayRules::None:
        break;
    case HolidayRules::Nyse:
        addNyse(y, rules);
        break;
    case HolidayRules::Lse: {
        addLse(y, rules);
        // The half days come after the holidays they stand before are known, one-offs too.
        std::set<LocalDay> closed = rules.closed;
        for (LocalDay day : market.closed)
            closed.insert(day);
        for (LocalDay day : market.reopened)
            closed.erase(day);
        const year yy{y};
        rules.early[lastTradingDayBefore(dayOf(yy / December / 25), closed)] = 0;
        rules.early[lastTradingDayBefore(dayOf(year{y + 1} / January / 1), closed)] = 0;
        break;
    }
    }
    for (LocalDay day : market.reopened)
        rules.closed.erase(day);
    // The rules' early closes at the market's early-close time; without one they are normal days.
    std::map<LocalDay, int> early;
    if (market.earlyClose)
        for (const auto& [day, unused] : rules.early)
            early[day] = *market.earlyClose;
    rules.early = std::move(early);
    const LocalDay first = on(y, 1, 1), last = on(y, 12, 31);
    for (auto it = market.closed.lower_bound(first); it != market.closed.end() && *it <= last; ++it)
        rules.closed.insert(*it);
    for (auto it = market.closesEarly.lower_bound(first);
         it != market.closesEarly.end() && it->first <= last; ++it)
        rules.early[it->first] = it->second;
    for (LocalDay day : rules.closed)
        rules.early.erase(day);
    return rules;
}

const date::time_zone* TradingCalendar::findZone(const std::string& name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string TradingCalendar::machineZone() {
    try {
        return std::string(date::current_zone()->name());
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<TradingCalendar> TradingCalendar::standard(std::string& error) {
    TradingCalendar c;
    MarketHours fx;
    fx.name = "FX";
    fx.zoneName = "America/New_York";
    fx.week.push_back({hm(17, 0), 5 * kMinutesPerDay + hm(17, 0)});

    MarketHours nyse = weekdays("NYSE", "America/New_York", hm(9, 30), hm(16, 0));
    nyse.holidays = HolidayRules::Nyse;
    nyse.earlyClose = hm(13, 0);
    // Closures no rule gives: the attacks of 11 September 2001, the national days of mourning
    // for Presidents Reagan, Ford, George H. W. Bush and Carter, Hurricane Sandy.
    for (const LocalDay day :
         {on(2001, 9, 11), on(2001, 9, 12), on(2001, 9, 13), on(2001, 9, 14), on(2004, 6, 11),
          on(2007, 1, 2), on(2012, 10, 29), on(2012, 10, 30), on(2018, 12, 5), on(2025, 1, 9)})
        nyse.closed.insert(day);

    MarketHours lse = weekdays("LSE", "Europe/London", hm(8, 0), hm(16, 30));
    lse.holidays = HolidayRules::Lse;
    lse.earlyClose = hm(12, 30);
    // Bank holidays proclaimed for one year (jubilees, royal weddings, a coronation, a state
    // funeral), and the regular ones they moved.
    for (const LocalDay day :
         {on(2002, 6, 3), on(2002, 6, 4), on(2011, 4, 29), on(2012, 6, 4), on(2012, 6, 5),
          on(2020, 5, 8), on(2022, 6, 2), on(2022, 6, 3), on(2022, 9, 19), on(2023, 5, 8)})
        lse.closed.insert(day);
    for (const LocalDay day : {on(2002, 5, 27), on(2012, 5, 28), on(2020, 5, 4), on(2022, 5, 30)})
        lse.reopened.insert(day);

    c.m_markets = {fx, nyse, lse};
    for (MarketHours& m : c.m_markets) {
        m.zone = findZone(m.zoneName);
        if (!m.zone) {
            error = "the time-zone database has no zone " + m.zoneName + " (is tzdata installed?)";
            return std::nullopt;
        }
    }
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        c.m_follows[i] = feed::kInstruments[i].page == feed::kCurrencyPage ? 0
                         : feed::kInstruments[i].key == "Barclays"         ? 2
                                                                           : 1;
    return c;
}

TradingCalendar TradingCalendar::alwaysOpen() {
    TradingCalendar c;
    MarketHours all;
    all.name = "always";
    all.zoneName = "UTC";
    all.week.push_back({0, kMinutesPerWeek});
    c.m_markets = {all};
    return c;
}

const MarketHours& TradingCalendar::market(std::size_t instrument) const {
    return m_markets[m_follows[instrument]];
}

void TradingCalendar::restrict(const std::array<bool, kInstrumentCount>& which, MarketHours hours) {
    m_markets.push_back(std::move(hours));
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (which[i]) m_restrictions[i].push_back(m_markets.size() - 1);
}

bool TradingCalendar::alwaysOpenFor(std::size_t instrument) const {
    if (!tradesAlways(market(instrument))) return false;
    return std::all_of(m_restrictions[instrument].begin(), m_restrictions[instrument].end(),
                       [&](std::size_t r) { return tradesAlways(m_markets[r]); });
}

MarketState TradingCalendar::at(std::size_t instrument, std::int64_t time) const {
    if (alwaysOpenFor(instrument)) return {true, std::nullopt, std::nullopt};
    // A few days either side answer most questions; the window grows, up to the look-back and
    // the horizon, until both of the instant's boundaries lie inside it.
    int back = 1, ahead = 2;
    while (true) {
        const std::int64_t from = time - back * kSecondsPerDay;
        const std::int64_t to = time + ahead * kSecondsPerDay;
        const auto intervalsOf = [&](const MarketHours& m) {
            // A day either side: a zone's local days straddle the UTC ones.
            return openIntervals(m, localDayOf(m.zone, from) - 1, localDayOf(m.zone, to) + 1);
        };
        std::vector<Interval> open = intervalsOf(market(instrument));
        for (const std::size_t r : m_restrictions[instrument])
            open = intersect(open, intervalsOf(m_markets[r]));

        // A boundary outside [from, to) may be none: the stretch may go on beyond the window.
        const auto known = [&](std::int64_t t) {
            return t > from && t < to ? std::optional<std::int64_t>(t) : std::nullopt;
        };
        MarketState state;
        const auto after =
            std::upper_bound(open.begin(), open.end(), time,
                             [](std::int64_t t, const Interval& i) { return t < i.first; });
        if (after != open.begin() && time < std::prev(after)->second) {
            state.open = true;
            state.since = known(std::prev(after)->first);
            state.until = known(std::prev(after)->second);
        } else {
            state.since = after != open.begin() ? known(std::prev(after)->second) : std::nullopt;
            state.until = after != open.end() ? known(after->first) : std::nullopt;
        }
        const bool moreBack = !state.since && back < kCalendarLookBackDays;
        const bool moreAhead = !state.until && ahead < kCalendarHorizonDays;
        if (!moreBack && !moreAhead) return state;
        if (moreBack) back = std::min(back * 3, kCalendarLookBackDays);
        if (moreAhead) ahead = std::min(ahead * 3, kCalendarHorizonDays);
    }
}

std::optional<std::int64_t> TradingCalendar::nextOpen(std::size_t instrument,
                                                      std::int64_t time) const {
    MarketState state = at(instrument, time);
    if (!state.open) return state.until;
    if (!state.until) return std::nullopt;
    return at(instrument, *state.until).until;
}

MarketState HoursCursor::at(std::size_t instrument, std::int64_t time) {
    std::optional<Known>& known = m_known[instrument];
    if (known && time >= known->from && time < known->to) return known->state;
    const MarketState state = m_calendar->at(instrument, time);
    // Unknown boundaries (past the horizon, or none at all) hold it for this instant alone,
    // unless the instrument is always open.
    const bool always = !state.since && !state.until && m_calendar->alwaysOpenFor(instrument);
    known = Known{state,
                  state.since ? *state.since
                  : always    ? std::numeric_limits<std::int64_t>::min()
                              : time,
                  state.until ? *state.until
                  : always    ? std::numeric_limits<std::int64_t>::max()
                              : time + 1};
    return state;
}

bool TradingCalendar::openThrough(std::size_t instrument, std::int64_t from,
                                  std::int64_t to) const {
    const MarketState state = at(instrument, from);
    return state.open && (!state.until || *state.until >= to);
}

} // namespace zentravo::service
