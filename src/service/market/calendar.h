#pragma once
// The hours each instrument trades: its market's weekly hours in the market's own time zone
// (read from the system's time-zone database, so each clock change comes on its own Sunday),
// the exchange's holidays and early closes by its published rules, and one-off closures.
// Every question names the instant it is about: the calendar keeps no clock of its own.

#include "market/markets.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace date {
class time_zone;
}

namespace zentravo::service {

// How far the calendar looks ahead for an opening or a close, and back for the last one:
// past the longest run of holidays, weekends and one-off closures an exchange has had (the
// NYSE's six days in September 2001).
inline constexpr int kCalendarHorizonDays = 15;
inline constexpr int kCalendarLookBackDays = 8;

inline constexpr int kMinutesPerDay = 24 * 60;
inline constexpr int kMinutesPerWeek = 7 * kMinutesPerDay;

// An exchange's published rules for the days it closes, or closes early.
enum class HolidayRules {
    None,
    // New Year's Day (Sunday: the Monday after; Saturday: not made up), Martin Luther King
    // Jr. Day, Washington's Birthday, Good Friday, Memorial Day, Juneteenth (from 2022),
    // Independence Day and Christmas (Saturday: the Friday before; Sunday: the Monday after),
    // Labor Day, Thanksgiving. Early closes: 3 July on a Monday to Thursday, the day after
    // Thanksgiving, 24 December on a Monday to Thursday.
    Nyse,
    // England's bank holidays: New Year's Day, Good Friday, Easter Monday, the early May,
    // spring and summer bank holidays, Christmas Day and Boxing Day (a weekend day moves to
    // the next free weekday). Early closes: the last trading days before Christmas and
    // before New Year's Day.
    Lse,
};

// A local date: days since 1970-01-01.
using LocalDay = std::int32_t;

// One stretch of the week in which a market trades, in minutes of its zone's week (Sunday
// 00:00 is 0): [from, to). A stretch may run past the week's end into the next week.
struct WeeklySpan {
    int from = 0;
    int to = 0;
    bool operator==(const WeeklySpan&) const = default;
};

// A market's trading hours.
struct MarketHours {
    std::string name;     // as the calendar file names it: "NYSE"
    std::string zoneName; // "America/New_York"
    const date::time_zone* zone = nullptr;
    std::vector<WeeklySpan> week;
    HolidayRules holidays = HolidayRules::None;
    std::optional<int> earlyClose;       // minute of the day it closes on the rules' early days
    std::set<LocalDay> closed;           // one-off closures, whole days
    std::set<LocalDay> reopened;         // days a rule closes on which it trades (moved holidays)
    std::map<LocalDay, int> closesEarly; // one-off early closes: the minute of the day
};

// An instrument at one instant: open or not, since when and until when (UTC seconds; none
// past the calendar's horizon).
struct MarketState {
    bool open = false;
    std::optional<std::int64_t> since;
    std::optional<std::int64_t> until;
    bool operator==(const MarketState&) const = default;
};

// The holidays and early closes a market's rules give for a year, with its one-off table.
struct DayRules {
    std::set<LocalDay> closed;
    std::map<LocalDay, int> early; // the minute of the day it closes
};
DayRules rulesForYear(const MarketHours& market, int year);

// Easter Sunday of a Gregorian year.
LocalDay easterSunday(int year);

class TradingCalendar {
public:
    // The markets as the exchanges publish them: currency pairs Sunday 17:00 to Friday 17:00
    // America/New_York; the five US stocks 09:30-16:00 America/New_York on NYSE trading days
    // (13:00 on its early-close days); Barclays 08:00-16:30 Europe/London on London Stock
    // Exchange trading days (12:30 on its early-close days). None, with the reason in
    // `error`, when the system's time-zone database lacks a zone.
    static std::optional<TradingCalendar> standard(std::string& error);
    // Every instrument open at every instant.
    static TradingCalendar alwaysOpen();

    MarketState at(std::size_t instrument, std::int64_t time) const;
    bool isOpen(std::size_t instrument, std::int64_t time) const {
        return at(instrument, time).open;
    }
    // The next moment after `time` at which it opens; none past the horizon.
    std::optional<std::int64_t> nextOpen(std::size_t instrument, std::int64_t time) const;
    // Whether one session holds all of [from, to]: it is open at `from` and does not close
    // before `to`. A trade entered at `from` and expiring at `to` can be traded.
    bool openThrough(std::size_t instrument, std::int64_t from, std::int64_t to) const;

    // The market the instrument follows.
    const MarketHours& market(std::size_t instrument) const;
    // The markets, those no instrument follows included.
    std::vector<MarketHours>& markets() { return m_markets; }
    const std::vector<MarketHours>& markets() const { return m_markets; }
    // The instrument follows the market at `index` of markets().
    void follow(std::size_t instrument, std::size_t index) { m_follows[instrument] = index; }
    // The instruments in `which` trade only inside `hours` too (a FIX session's hours).
    void restrict(const std::array<bool, kInstrumentCount>& which, MarketHours hours);
    bool alwaysOpenFor(std::size_t instrument) const;

    // The zone of the database's that `name` names; null when there is none.
    static const date::time_zone* findZone(const std::string& name);
    // The name of this machine's zone ("Etc/UTC"); empty when it cannot be told.
    static std::string machineZone();

private:
    std::vector<MarketHours> m_markets;
    std::array<std::size_t, kInstrumentCount> m_follows{};
    std::array<std::vector<std::size_t>, kInstrumentCount> m_restrictions;
};

// The calendar for one reader asking about each instrument in time order, as bars and ticks
// come: the state found last is kept until its boundary, so most questions cost nothing.
// Not for sharing between threads.
class HoursCursor {
public:
    explicit HoursCursor(const TradingCalendar& calendar) : m_calendar(&calendar) {}

    MarketState at(std::size_t instrument, std::int64_t time);
    bool isOpen(std::size_t instrument, std::int64_t time) { return at(instrument, time).open; }
    const TradingCalendar& calendar() const { return *m_calendar; }

private:
    struct Known {
        MarketState state;
        std::int64_t from = 0; // the instants it holds for: [from, to)
        std::int64_t to = 0;
    };
    const TradingCalendar* m_calendar;
    std::array<std::optional<Known>, kInstrumentCount> m_known;
};

} // namespace zentravo::service
