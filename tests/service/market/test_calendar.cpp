// The trading calendar: instants against open or closed and the next change, across both
// clock changes of a year, holidays, early closes and the currency week's ends; a year of
// trading days per exchange against the exchange's own list; the calendar file.
#include "feed/instruments.h"
#include "market/calendar.h"
#include "market/calendar_file.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <tuple>

using namespace zentravo::service;

namespace {

// These are positions in the feed's kInstruments table, which the calendar uses as instrument
// numbers. Reordering that table means updating them, along with the bare 1 and 7 used further
// down.
constexpr std::size_t kEurUsd = 0;
constexpr std::size_t kApple = 6;
constexpr std::size_t kBarclays = 11;

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function with a
// result. Text that fails to parse marks the test failed and carries on as 0, the start of 1970.
std::int64_t utc(const char* text) {
    const auto t = parseTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

// Built once, on first use, and shared by the tests as a const object, so a test that wants
// changes copies it or amends it into another calendar. If building fails, the calling test is
// marked failed and the always-open calendar stands in, which keeps the returned reference valid.
const TradingCalendar& standard() {
    static const TradingCalendar calendar = [] {
        std::string error;
        auto c = TradingCalendar::standard(error);
        EXPECT_TRUE(c) << error;
        return c.value_or(TradingCalendar::alwaysOpen());
    }();
    return calendar;
}

// Turns an absent change into "none", so it can be compared as text with the tables and a failure
// prints a readable time instead of seconds.
std::string shown(const std::optional<std::int64_t>& t) {
    return t ? formatMinute(*t) : "none";
}

// One question put to the calendar and its full answer. Stretches include their start and exclude
// their end: at 2026-01-11T22:00Z the currency week is already open with `since` equal to the time
// asked, while at 2026-11-27T18:00Z the US session is already closed.
struct Instant {
    const char* name;
    std::size_t instrument;
    const char* time;
    bool open;
    // Start of the stretch, open or closed, that contains `time`. It can lie days back: on a US
    // Monday holiday it is the previous Friday's close.
    const char* since;
    // The next change after `time`: the close when open, the next opening when closed, with
    // weekends and holidays skipped.
    const char* until;
};

// The US changes its clocks on 8 March and 1 November 2026, the UK on 29 March and
// 25 October: New York is UTC-5 in winter, UTC-4 in summer; London UTC and UTC+1.
const Instant kInstants[] = {
    // The currency week: Sunday 17:00 to Friday 17:00 in New York, whichever offset it has.
    {"fx-friday-last-minute", kEurUsd, "2026-03-13T20:59Z", true, "2026-03-08T21:00Z",
     "2026-03-13T21:00Z"},
    {"fx-weekend-summer", kEurUsd, "2026-03-14T12:00Z", false, "2026-03-13T21:00Z",
     "2026-03-15T21:00Z"},
    {"fx-weekend-winter", kEurUsd, "2026-01-10T12:00Z", false, "2026-01-09T22:00Z",
     "2026-01-11T22:00Z"},
    {"fx-sunday-opening", kEurUsd, "2026-01-11T22:00Z", true, "2026-01-11T22:00Z",
     "2026-01-16T22:00Z"},
    {"fx-weekend-of-us-spring-change", kEurUsd, "2026-03-07T12:00Z", false, "2026-03-06T22:00Z",
     "2026-03-08T21:00Z"},
    {"fx-weekend-of-us-autumn-change", kEurUsd, "2026-10-31T12:00Z", false, "2026-10-30T21:00Z",
     "2026-11-01T22:00Z"},
    {"fx-open-over-us-holiday", kEurUsd, "2026-01-19T15:00Z", true, "2026-01-18T22:00Z",
     "2026-01-23T22:00Z"},
    // US stocks: 09:30-16:00 New York.
    {"us-open-between-clock-changes", kApple, "2026-03-11T13:45Z", true, "2026-03-11T13:30Z",
     "2026-03-11T20:00Z"},
    {"us-closed-before-spring-change", kApple, "2026-03-04T13:45Z", false, "2026-03-03T21:00Z",
     "2026-03-04T14:30Z"},
    {"us-open-between-autumn-changes", kApple, "2026-10-28T13:45Z", true, "2026-10-28T13:30Z",
     "2026-10-28T20:00Z"},
    {"us-night", kApple, "2026-03-03T03:00Z", false, "2026-03-02T21:00Z", "2026-03-03T14:30Z"},
    {"us-friday-to-monday", kApple, "2026-03-13T21:00Z", false, "2026-03-13T20:00Z",
     "2026-03-16T13:30Z"},
    {"us-martin-luther-king-day", kApple, "2026-01-19T15:00Z", false, "2026-01-16T21:00Z",
     "2026-01-20T14:30Z"},
    {"us-good-friday", kApple, "2026-04-03T15:00Z", false, "2026-04-02T20:00Z",
     "2026-04-06T13:30Z"},
    {"us-independence-day-observed-friday", kApple, "2026-07-03T15:00Z", false, "2026-07-02T20:00Z",
     "2026-07-06T13:30Z"},
    {"us-christmas-observed-monday", kApple, "2022-12-26T15:00Z", false, "2022-12-23T21:00Z",
     "2022-12-27T14:30Z"},
    {"us-juneteenth-observed-monday", kApple, "2022-06-20T15:00Z", false, "2022-06-17T20:00Z",
     "2022-06-21T13:30Z"},
    {"us-new-year-on-saturday-not-made-up", kApple, "2021-12-31T15:00Z", true, "2021-12-31T14:30Z",
     "2021-12-31T21:00Z"},
    {"us-day-after-thanksgiving-before-13", kApple, "2026-11-27T17:59Z", true, "2026-11-27T14:30Z",
     "2026-11-27T18:00Z"},
    {"us-day-after-thanksgiving-after-13", kApple, "2026-11-27T18:00Z", false, "2026-11-27T18:00Z",
     "2026-11-30T14:30Z"},
    {"us-july-3-early-close", kApple, "2025-07-03T17:30Z", false, "2025-07-03T17:00Z",
     "2025-07-07T13:30Z"},
    {"us-mourning-day-2025", kApple, "2025-01-09T15:00Z", false, "2025-01-08T21:00Z",
     "2025-01-10T14:30Z"},
    // Barclays: 08:00-16:30 London.
    {"lse-open-on-us-holiday", kBarclays, "2026-01-19T15:00Z", true, "2026-01-19T08:00Z",
     "2026-01-19T16:30Z"},
    {"lse-before-uk-change", kBarclays, "2026-03-11T08:00Z", true, "2026-03-11T08:00Z",
     "2026-03-11T16:30Z"},
    {"lse-summer-time", kBarclays, "2026-04-01T07:00Z", true, "2026-04-01T07:00Z",
     "2026-04-01T15:30Z"},
    {"lse-after-uk-autumn-change", kBarclays, "2026-10-28T07:30Z", false, "2026-10-27T16:30Z",
     "2026-10-28T08:00Z"},
    {"lse-easter-monday", kBarclays, "2026-04-06T10:00Z", false, "2026-04-02T15:30Z",
     "2026-04-07T07:00Z"},
    {"lse-christmas-eve-before-1230", kBarclays, "2026-12-24T12:29Z", true, "2026-12-24T08:00Z",
     "2026-12-24T12:30Z"},
    {"lse-christmas-eve-after-1230", kBarclays, "2026-12-24T12:30Z", false, "2026-12-24T12:30Z",
     "2026-12-29T08:00Z"},
    {"lse-boxing-day-moved-to-tuesday", kBarclays, "2021-12-28T10:00Z", false, "2021-12-24T12:30Z",
     "2021-12-29T08:00Z"},
    {"lse-jubilee-2022", kBarclays, "2022-06-02T10:00Z", false, "2022-06-01T15:30Z",
     "2022-06-06T07:00Z"},
    {"lse-may-day-moved-2020-monday-open", kBarclays, "2020-05-04T10:00Z", true,
     "2020-05-04T07:00Z", "2020-05-04T15:30Z"},
    {"lse-may-day-moved-2020-friday-closed", kBarclays, "2020-05-08T10:00Z", false,
     "2020-05-07T15:30Z", "2020-05-11T07:00Z"},
};

} // namespace

// The same UTC time can fall on different sides of an opening. On 4 March 13:45Z is 08:45 in New
// York, before the 14:30Z opening; on 11 March, after the clocks have changed, it is 09:45 and the
// session has been open since 13:30Z. A fixed offset would get one of the two wrong.
TEST(Calendar, InstantsAcrossTheYear) {
    for (const Instant& c : kInstants) {
        SCOPED_TRACE(c.name);
        const MarketState state = standard().at(c.instrument, utc(c.time));
        EXPECT_EQ(state.open, c.open);
        EXPECT_EQ(shown(state.since), c.since);
        EXPECT_EQ(shown(state.until), c.until);
    }
}

// Guards the assignment of instruments to markets, so an instrument added to the table is checked
// here without further work. A stock from any other exchange needs its own branch in the expected
// name and in the holiday check.
TEST(Calendar, EveryUsStockFollowsTheNyseAndEveryPairTheCurrencyWeek) {
    // A Monday holiday in the US only, at 10:00 in New York and 15:00 in London. By the clock all
    // three markets would be open, so a stock found closed here can only be following the US
    // holidays.
    const std::int64_t holiday = utc("2026-01-19T15:00Z");
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        SCOPED_TRACE(zentravo::feed::kInstruments[i].key);
        const bool pair = zentravo::feed::kInstruments[i].page == zentravo::feed::kCurrencyPage;
        EXPECT_EQ(standard().market(i).name, pair ? "FX" : i == kBarclays ? "LSE" : "NYSE");
        EXPECT_EQ(standard().isOpen(i, holiday), pair || i == kBarclays);
    }
}

// Covers the two questions a trade depends on: when the market next opens, and whether it stays
// open from entry to expiry.
TEST(Calendar, NextOpenAndWholeTrades) {
    const TradingCalendar& c = standard();
    EXPECT_EQ(shown(c.nextOpen(kApple, utc("2026-03-13T21:00Z"))), "2026-03-16T13:30Z");
    // Open now: the opening after this session.
    EXPECT_EQ(shown(c.nextOpen(kApple, utc("2026-03-11T15:00Z"))), "2026-03-12T13:30Z");
    // Saturday 00:00Z is three hours after the Friday close. The week reopens on Sunday at 17:00
    // in New York, which is 21:00Z in summer time.
    EXPECT_EQ(shown(c.nextOpen(kEurUsd, utc("2026-03-14T00:00Z"))), "2026-03-15T21:00Z");

    // A trade's life from entry to expiry, both on kApple. The first five rows surround the 13:30Z
    // to 20:00Z session of 11 March, the last one an early close at 18:00Z.
    struct Trade {
        const char* name;
        const char* from;
        const char* to;
        bool tradable;
    };
    const Trade trades[] = {
        {"inside", "2026-03-11T19:50Z", "2026-03-11T19:56Z", true},
        {"expiring-at-the-close", "2026-03-11T19:55Z", "2026-03-11T20:00Z", true},
        {"expiring-after-the-close", "2026-03-11T19:56Z", "2026-03-11T20:01Z", false},
        {"entering-at-the-close", "2026-03-11T20:00Z", "2026-03-11T20:05Z", false},
        {"entering-before-the-open", "2026-03-11T13:29Z", "2026-03-11T13:34Z", false},
        {"over-the-early-close", "2026-11-27T17:56Z", "2026-11-27T18:01Z", false},
    };
    for (const Trade& t : trades) {
        SCOPED_TRACE(t.name);
        // The two ends are treated differently. Expiry exactly at the close is allowed, so 19:55Z
        // to 20:00Z passes, but entry must fall while the market is open, so 20:00Z to 20:05Z is
        // refused, as is an entry at 13:29Z, one minute before the opening.
        EXPECT_EQ(c.openThrough(kApple, utc(t.from), utc(t.to)), t.tradable);
    }
}

TEST(Calendar, EasterFromTheComputus) {
    // Easter Sundays as the churches publish them, early and late ones included.
    const std::pair<int, const char*> easters[] = {
        {2008, "2008-03-23"}, {2011, "2011-04-24"}, {2019, "2019-04-21"}, {2020, "2020-04-12"},
        {2024, "2024-03-31"}, {2025, "2025-04-20"}, {2026, "2026-04-05"}, {2038, "2038-04-25"},
    };
    for (const auto& [year, date] : easters) {
        SCOPED_TRACE(year);
        // easterSunday counts days from 1970-01-01, so multiplying by 86400 gives midnight UTC of
        // that day. The cast has to come before the multiplication: 2038-04-25 is day 24951, or
        // 2155766400 seconds, which is more than a signed 32-bit integer holds.
        EXPECT_EQ(formatMinute(static_cast<std::int64_t>(easterSunday(year)) * 86400),
                  std::string(date) + "T00:00Z");
    }
}

namespace {

// A year of an exchange as it publishes it: the weekdays it is closed, the days it closes
// early, and the number of trading days. Written from the NYSE's "Holidays and Trading
// Hours" and the London Stock Exchange's "Business days" calendars.
struct ExchangeYear {
    int year;
    // Written as MM-DD, the form yearOf cuts out of its dates. A holiday falling on a weekend must
    // be left out, because yearOf skips weekends before it looks for holidays.
    std::vector<const char*> holidays;
    std::vector<const char*> earlyCloses;
    // Includes the early closes, since the market does trade on those days. It equals the weekdays
    // of the year less the holidays, which helps when adding a year: 2026 has 261 weekdays, and 10
    // NYSE holidays leave 251.
    int tradingDays;
};

// One-off closures are listed with the rule-based ones, such as 01-09 in 2025. The list for 2022
// has no New York closure for New Year, because 1 January was a Saturday and that holiday is not
// made up.
const ExchangeYear kNyseYears[] = {
    {2022,
     {"01-17", "02-21", "04-15", "05-30", "06-20", "07-04", "09-05", "11-24", "12-26"},
     {"11-25"},
     251},
    {2023,
     {"01-02", "01-16", "02-20", "04-07", "05-29", "06-19", "07-04", "09-04", "11-23", "12-25"},
     {"07-03", "11-24"},
     250},
    {2024,
     {"01-01", "01-15", "02-19", "03-29", "05-27", "06-19", "07-04", "09-02", "11-28", "12-25"},
     {"07-03", "11-29", "12-24"},
     252},
    {2025,
     {"01-01", "01-09", "01-20", "02-17", "04-18", "05-26", "06-19", "07-04", "09-01", "11-27",
      "12-25"},
     {"07-03", "11-28", "12-24"},
     250},
    {2026,
     {"01-01", "01-19", "02-16", "04-03", "05-25", "06-19", "07-03", "09-07", "11-26", "12-25"},
     {"11-27", "12-24"},
     251},
};

// Unlike New York, London moves a New Year holiday that falls on a weekend, hence 01-03 in 2022.
// The early closes are the last trading days before Christmas and New Year, so in 2023, when 24
// and 31 December were Sundays, they are the Fridays 12-22 and 12-29.
const ExchangeYear kLseYears[] = {
    {2022,
     {"01-03", "04-15", "04-18", "05-02", "06-02", "06-03", "08-29", "09-19", "12-26", "12-27"},
     {"12-23", "12-30"},
     250},
    {2023,
     {"01-02", "04-07", "04-10", "05-01", "05-08", "05-29", "08-28", "12-25", "12-26"},
     {"12-22", "12-29"},
     251},
    {2024,
     {"01-01", "03-29", "04-01", "05-06", "05-27", "08-26", "12-25", "12-26"},
     {"12-24", "12-31"},
     254},
    {2025,
     {"01-01", "04-18", "04-21", "05-05", "05-26", "08-25", "12-25", "12-26"},
     {"12-24", "12-31"},
     253},
    {2026,
     {"01-01", "04-03", "04-06", "05-04", "05-25", "08-31", "12-25", "12-28"},
     {"12-24", "12-31"},
     253},
};

// The calendar's view of a year, day by day, asked at instants that fall inside a normal
// session and inside an early close's lost hours whichever offset the zone has: a trading
// day is open at `midday`, an early close is closed at `afternoon` (UTC hours).
struct Seen {
    // Dates as MM-DD. Being sets, they compare equal to the published lists whatever order those
    // are written in.
    std::set<std::string> holidays, earlyCloses;
    int tradingDays = 0;
};

// Rebuilds a year's list from isOpen alone, with two probes a day, so it tests the calendar's
// answers and not its stored rules. It suits exchanges that are shut at weekends and whose normal
// session contains both probe hours.
Seen yearOf(std::size_t instrument, int year, int midday, int afternoon) {
    Seen seen;
    char start[32];
    std::snprintf(start, sizeof start, "%04d-01-01T00:00Z", year);
    const std::int64_t first = utc(start);
    // Stops when the year in the formatted date changes, which handles leap years without counting
    // days. If the start failed to parse and became 0, the year is 1970, the loop does not run and
    // the comparison fails on empty results.
    for (std::int64_t day = first; formatMinute(day).compare(0, 4, start, 4) == 0; day += 86400) {
        // Takes the five characters after the year: "2026-03-13T00:00Z" gives "03-13".
        const std::string date = formatMinute(day).substr(5, 5);
        // Sunday is 0 and Saturday 6. Day 0 was a Thursday, hence the 4: 2026-01-01 is day 20454,
        // and 20458 % 7 is 4, a Thursday again.
        const int weekday = static_cast<int>((day / 86400 + 4) % 7); // 1970-01-01 a Thursday
        const bool open = standard().isOpen(instrument, day + midday * 3600);
        if (weekday == 0 || weekday == 6) {
            EXPECT_FALSE(open) << date << " is a weekend day";
            continue;
        }
        // A weekday shut at the midday probe counts as a holiday and not as a trading day. The
        // second probe is left out, as it would report the same day as an early close too.
        if (!open) {
            seen.holidays.insert(date);
            continue;
        }
        ++seen.tradingDays;
        // An early close stays in the trading-day count. In New York the 18:00Z probe is 13:00 in
        // winter, exactly the early closing time, so it works because a session excludes its
        // closing minute.
        if (!standard().isOpen(instrument, day + afternoon * 3600)) seen.earlyCloses.insert(date);
    }
    return seen;
}

// Compares whole sets, so a day the calendar closes without reason fails just as a missed holiday
// does, and the message shows both lists. The count then checks the published figure against the
// same walk through the year.
void compareYears(std::size_t instrument, const ExchangeYear* years, std::size_t count, int midday,
                  int afternoon) {
    for (std::size_t i = 0; i < count; ++i) {
        const ExchangeYear& y = years[i];
        SCOPED_TRACE(y.year);
        const Seen seen = yearOf(instrument, y.year, midday, afternoon);
        EXPECT_EQ(seen.holidays, std::set<std::string>(y.holidays.begin(), y.holidays.end()));
        EXPECT_EQ(seen.earlyCloses,
                  std::set<std::string>(y.earlyCloses.begin(), y.earlyCloses.end()));
        EXPECT_EQ(seen.tradingDays, y.tradingDays);
    }
}

} // namespace

TEST(Calendar, NyseYearsAsPublished) {
    // 16:30 UTC is 11:30 or 12:30 in New York; 18:30 UTC is 13:30 or 14:30.
    compareYears(kApple, std::begin(kNyseYears), std::size(kNyseYears), 16, 18);
}

TEST(Calendar, LseYearsAsPublished) {
    // 11:00 UTC is 11:00 or 12:00 in London; 13:00 UTC is 13:00 or 14:00.
    compareYears(kBarclays, std::begin(kLseYears), std::size(kLseYears), 11, 13);
}

// Spans are minutes from Sunday 00:00, so Monday 09:30 is 1440 + 570. The rows fix several rules:
// a daily end earlier than its start runs into the next day, a span may pass the end of the week
// without wrapping (Friday 22:00 to Sunday 02:00 ends at 7 * d + 120), spans keep the order of the
// days as written, and equal start and end times are refused.
TEST(Calendar, WeeklyHoursForms) {
    struct Case {
        const char* text;
        std::vector<WeeklySpan> spans; // empty: refused
    };
    constexpr int d = kMinutesPerDay;
    const Case cases[] = {
        {"Mon-Fri 09:30-16:00",
         {{d + 570, d + 960},
          {2 * d + 570, 2 * d + 960},
          {3 * d + 570, 3 * d + 960},
          {4 * d + 570, 4 * d + 960},
          {5 * d + 570, 5 * d + 960}}},
        {"Sun 17:00 - Fri 17:00", {{1020, 5 * d + 1020}}},
        {"sun 17:00-fri 16:55", {{1020, 5 * d + 1015}}},
        {"Fri 22:00 - Sun 02:00", {{5 * d + 1320, 7 * d + 120}}},
        {"Mon,Wed 10:00-12:00", {{d + 600, d + 720}, {3 * d + 600, 3 * d + 720}}},
        {"Sat-Sun 00:00-24:00", {{6 * d, 7 * d}, {0, d}}},
        {"Sun-Thu 22:00-06:00",
         {{1320, d + 360},
          {d + 1320, 2 * d + 360},
          {2 * d + 1320, 3 * d + 360},
          {3 * d + 1320, 4 * d + 360},
          {4 * d + 1320, 5 * d + 360}}},
        {"Mon-Fri 9:30-16:00", {}},
        {"Mon-Fri 09:30", {}},
        {"Mon-Fri 10:00-10:00", {}},
        {"Mon-Fry 09:30-16:00", {}},
        {"Mon- 09:30-16:00", {}},
        {"Mon,,Tue 09:30-16:00", {}},
        {"09:30-16:00", {}},
        {"Mon 25:00-26:00", {}},
        {"Mon 09:30-16:00 extra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto spans = parseWeeklyHours(c.text);
        // Refusal means no value at all, so a parser that returned an empty list for bad text
        // would fail here. In the other branch a refused text becomes an empty list, which differs
        // from the expected spans and is reported without reading an absent value.
        if (c.spans.empty())
            EXPECT_FALSE(spans);
        else
            EXPECT_EQ(spans.value_or(std::vector<WeeklySpan>{}), c.spans);
    }
}

namespace {

// Applies the text to the standard calendar, which is const, so each case starts from the same
// markets. The file name given here is the prefix of the expected error messages.
std::optional<TradingCalendar> amended(const std::string& text, std::string& error) {
    return amendCalendar(standard(), text, "calendar.conf", error);
}

} // namespace

// Shows how settings combine. An hours line replaces the week a market had, but further hours
// lines in the same section add to it, which is how the lunch break is written. `like` copies the
// holidays along with the hours, and naming an instrument moves it from its old market: kEurUsd on
// Tokyo hours is open at 01:00Z, 10:00 there, until 15:00, which is 06:00Z.
TEST(CalendarFile, AmendsTheStandardMarkets) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t instrument;
        const char* time;
        bool open;
        const char* until;
    };
    const Case cases[] = {
        {"a-broker-stock-hours",
         "[Broker AAPL]\nlike = NYSE\nhours = Mon-Fri 10:00-15:30\ninstruments = AAPL\n", kApple,
         "2026-03-11T13:45Z", false, "2026-03-11T14:00Z"},
        {"the-others-keep-the-nyse",
         "[Broker AAPL]\nlike = NYSE\nhours = Mon-Fri 10:00-15:30\ninstruments = AAPL\n", 7,
         "2026-03-11T13:45Z", true, "2026-03-11T20:00Z"},
        {"the-copy-keeps-the-holidays",
         "[Broker AAPL]\nlike = NYSE\nhours = Mon-Fri 10:00-15:30\ninstruments = AAPL\n", kApple,
         "2026-01-19T16:00Z", false, "2026-01-20T15:00Z"},
        {"fx-closing-at-16-55", "[FX]\nhours = Sun 17:00 - Fri 16:55\n", kEurUsd,
         "2026-03-13T20:56Z", false, "2026-03-15T21:00Z"},
        {"a-one-off-closure", "[NYSE]\nclosed = 2026-03-11   # a day of mourning\n", kApple,
         "2026-03-11T15:00Z", false, "2026-03-12T13:30Z"},
        {"a-one-off-early-close", "[LSE]\nearly = 2026-03-11 12:00\n", kBarclays,
         "2026-03-11T11:00Z", true, "2026-03-11T12:00Z"},
        {"a-rule-holiday-kept-open", "[NYSE]\nopen = 2026-01-19\n", kApple, "2026-01-19T15:00Z",
         true, "2026-01-19T21:00Z"},
        {"no-early-closes", "[NYSE]\nearly-close = none\n", kApple, "2026-11-27T18:30Z", true,
         "2026-11-27T21:00Z"},
        {"a-lunch-break", "[LSE]\nhours = Mon-Fri 08:00-12:00\nhours = Mon-Fri 13:00-16:30\n",
         kBarclays, "2026-03-11T12:30Z", false, "2026-03-11T13:00Z"},
        {"a-new-market-from-scratch",
         "; a market of its own\n[Tokyo]\nzone = Asia/Tokyo\nhours = Mon-Fri 09:00-15:00\n"
         "instruments = EURUSD\n",
         kEurUsd, "2026-03-11T01:00Z", true, "2026-03-11T06:00Z"},
        {"names-without-case", "[nyse]\nHOURS = mon-fri 10:00-16:00\n", kApple, "2026-03-11T13:45Z",
         false, "2026-03-11T14:00Z"},
        {"only-comments", "# nothing\n\n   \n", kApple, "2026-03-11T13:45Z", true,
         "2026-03-11T20:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto calendar = amended(c.text, error);
        // Fatal, because the next line reads the calendar. A text that is refused therefore ends
        // the test and the remaining cases do not run.
        ASSERT_TRUE(calendar) << error;
        const MarketState state = calendar->at(c.instrument, utc(c.time));
        EXPECT_EQ(state.open, c.open);
        EXPECT_EQ(shown(state.until), c.until);
    }
}

TEST(CalendarFile, AWrongLineStopsWithItsNumber) {
    const std::pair<const char*, const char*> cases[] = {
        {"[NYSE]\n\nhour = Mon-Fri 10:00-16:00\n",
         "calendar.conf:3: unknown key 'hour' (keys: like, zone, hours, holidays, early-close, "
         "closed, open, early, instruments)"},
        {"hours = Mon-Fri 10:00-16:00\n", "calendar.conf:1: hours outside a [MARKET] section"},
        {"[NYSE]\nzone = America/NewYork\n",
         "calendar.conf:2: zone America/NewYork is not in the time-zone database"},
        {"[NYSE]\nhours = Mon-Fri 9:30-16:00\n",
         "calendar.conf:2: hours 'Mon-Fri 9:30-16:00': expected DAYS HH:MM-HH:MM (Mon-Fri "
         "09:30-16:00) or DAY HH:MM - DAY HH:MM (Sun 17:00 - Fri 17:00)"},
        {"[NYSE]\nclosed = 2026-02-30\n",
         "calendar.conf:2: closed '2026-02-30': expected a date, YYYY-MM-DD"},
        {"[NYSE]\nearly = 2026-11-27\n",
         "calendar.conf:2: early '2026-11-27': expected YYYY-MM-DD HH:MM"},
        {"[NYSE]\nholidays = nasdaq\n",
         "calendar.conf:2: holidays 'nasdaq': expected nyse, lse or none"},
        {"[NYSE]\ninstruments = AAPL, TSLA\n",
         "calendar.conf:2: instruments: no instrument is named 'TSLA'"},
        {"[Mine]\nzone = UTC\nlike = NYSE\n",
         "calendar.conf:3: like = ... comes first, in a market of the file's own"},
        {"[Mine]\nlike = NASDAQ\n", "calendar.conf:2: like: no market is named NASDAQ"},
        {"[NYSE]\n[nyse]\n", "calendar.conf:2: [nyse] given twice"},
        {"[NYSE\n", "calendar.conf:1: expected [MARKET]"},
        {"[NYSE]\nhours\n", "calendar.conf:2: expected KEY = VALUE or [MARKET]"},
        {"[NYSE]\nzone =\n", "calendar.conf:2: zone has no value"},
        {"[Mine]\nzone = Asia/Tokyo\ninstruments = KO\n",
         "calendar.conf: [Mine] has no hours (hours = ...), yet Coca Cola follows it"},
        {"[Mine]\nhours = Mon-Fri 09:00-15:00\ninstruments = KO\n",
         "calendar.conf: [Mine] has no zone (zone = ...)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        // Declared afresh for each case, so a message left by an earlier one cannot satisfy this
        // comparison.
        std::string error;
        EXPECT_FALSE(amended(text, error));
        EXPECT_EQ(error, message);
    }
}

TEST(CalendarFile, TheShippedExampleChangesNothingAndItsExamplesRead) {
    std::ifstream in(ZENTRAVO_CALENDAR_EXAMPLE);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened also yields empty text, so this separates a wrong path from a
    // file that was read and refused.
    ASSERT_FALSE(text.str().empty()) << ZENTRAVO_CALENDAR_EXAMPLE;
    std::string error;
    const auto shipped = readCalendarFile(ZENTRAVO_CALENDAR_EXAMPLE, error);
    ASSERT_TRUE(shipped) << error;
    // The same markets, followed by the same instruments, as the standard calendar's.
    ASSERT_EQ(shipped->markets().size(), standard().markets().size());
    for (std::size_t m = 0; m < shipped->markets().size(); ++m) {
        const MarketHours& a = shipped->markets()[m];
        const MarketHours& b = standard().markets()[m];
        SCOPED_TRACE(b.name);
        // Compares the markets field by field without copying them. A field added to MarketHours
        // has to be added to both ties, or a difference in it goes unnoticed.
        EXPECT_EQ(std::tie(a.name, a.zoneName, a.zone, a.week, a.holidays, a.earlyClose, a.closed,
                           a.reopened, a.closesEarly),
                  std::tie(b.name, b.zoneName, b.zone, b.week, b.holidays, b.earlyClose, b.closed,
                           b.reopened, b.closesEarly));
    }
    // The two calendars hold separate lists, so addresses cannot be compared directly. Subtracting
    // the start of its own list turns each market into a position, which relies on market(i)
    // referring into markets().
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(&shipped->market(i) - shipped->markets().data(),
                  &standard().market(i) - standard().markets().data());

    // Its examples, the settings written right after a '#' (prose has a space there), read as
    // they are written once the '#' is taken away.
    std::string examples;
    std::istringstream lines(text.str());
    // A line "#hours = ..." is kept as "hours = ...", while a bare "#", "# prose" and "##" are
    // dropped. Prose written without the space would be read as a setting and fail below.
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '#')
            examples += line.substr(1) + "\n";
    ASSERT_FALSE(examples.empty());
    const auto withExamples = amended(examples, error);
    ASSERT_TRUE(withExamples) << error << "\n" << examples;
    // Both instants are open in the standard calendar, at 16:56 and 09:45 in New York, so finding
    // them closed proves the examples took effect. Changing the example hours in the shipped file
    // can break these two checks.
    EXPECT_FALSE(withExamples->isOpen(kEurUsd, utc("2026-03-13T20:56Z")));
    EXPECT_FALSE(withExamples->isOpen(kApple, utc("2026-03-11T13:45Z")));
}

// Hours can be narrowed for chosen instruments, leaving a market open only when its own hours and
// the added ones both are. The second half then checks the cursor against the narrowed calendar,
// short breaks included.
TEST(Calendar, AnotherSetOfHoursNarrowsThemAndTheCursorAgrees) {
    // A session of a price feed that logs out for five minutes every day at 21:00 UTC.
    TradingCalendar c = standard();
    MarketHours session;
    session.name = "session";
    session.zoneName = "UTC";
    session.zone = TradingCalendar::findZone("UTC");
    // The end precedes the start, so each span runs to 21:00 on the following day, and the seven
    // of them leave only 21:00 to 21:05 closed daily.
    session.week = parseWeeklyHours("Sun-Sat 21:05-21:00").value_or(std::vector<WeeklySpan>{});
    // The braces set all entries to false, so the restriction reaches just the instrument switched
    // on below.
    std::array<bool, kInstrumentCount> pairs{};
    pairs[kEurUsd] = true;
    c.restrict(pairs, session);
    EXPECT_EQ(c.at(kEurUsd, utc("2026-01-14T21:02Z")),
              (MarketState{false, utc("2026-01-14T21:00Z"), utc("2026-01-14T21:05Z")}));
    // The two edges come from different sets of hours: open since 21:05, when the session logs in
    // again, and until 22:00, when the currency week ends on a winter Friday.
    EXPECT_EQ(c.at(kEurUsd, utc("2026-01-16T21:30Z")),
              (MarketState{true, utc("2026-01-16T21:05Z"), utc("2026-01-16T22:00Z")}));
    // Instrument 1 was not selected, so it stays open during the break that closes kEurUsd.
    EXPECT_TRUE(c.isOpen(1, utc("2026-01-14T21:02Z")));

    // Asked in time order, every few minutes over three weeks, the cursor answers as the
    // calendar does.
    HoursCursor cursor(c);
    // Seven minutes do not divide a day evenly, so the probes shift from day to day: some land
    // inside the five-minute break and others step right over it. The three weeks take in the US
    // clock change of 8 March. Asking three instruments at each time checks that the cursor keeps
    // their positions apart.
    for (std::int64_t t = utc("2026-03-01T00:00Z"); t < utc("2026-03-22T00:00Z"); t += 7 * 60)
        for (const std::size_t i : {kEurUsd, kApple, kBarclays})
            ASSERT_EQ(cursor.at(i, t), c.at(i, t)) << formatMinute(t) << " " << i;
    const TradingCalendar open = TradingCalendar::alwaysOpen();
    HoursCursor always(open);
    // With no change ever due, both times are absent, even on a Saturday.
    EXPECT_EQ(always.at(kApple, utc("2026-03-14T12:00Z")), (MarketState{true, {}, {}}));
}
