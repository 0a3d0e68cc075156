/*
 * Amends a base trading calendar from text, one line at a time. readCalendarFile loads the bytes
 * and the standard calendar and passes both to amendCalendar, which runs a Reader over them. The
 * Reader sends bracketed lines to section and the others to set, and set writes into whichever
 * market was opened last, so the order of lines matters. The parsing helpers return an empty
 * optional for text they cannot take; the Reader turns that into a reason, and an empty reason
 * means success. A calendar comes back only once the whole text is taken and the market of each
 * instrument has hours and a zone.
 */
#include "market/calendar_file.h"

#include "feed/instruments.h"
#include "text/parsing.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <fstream>

namespace zentravo::service {
namespace {

constexpr std::array<std::string_view, 7> kDayNames{"Sun", "Mon", "Tue", "Wed",
                                                    "Thu", "Fri", "Sat"};
// set handles "instruments" by falling through its other branches, so a key added here without a
// branch of its own there would be read as a list of instruments.
constexpr std::array<std::string_view, 9> kKeys{
    "like", "zone", "hours", "holidays", "early-close", "closed", "open", "early", "instruments"};

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

// The index is the day's number, Sunday 0 to Saturday 6, and parseWeeklyHours multiplies it by the
// minutes of a day, so the order of kDayNames carries meaning. Only the three-letter forms match,
// in either case: "mon" gives 1, "Monday" nothing.
std::optional<int> dayNamed(std::string_view text) {
    for (std::size_t i = 0; i < kDayNames.size(); ++i)
        if (sameName(text, kDayNames[i])) return static_cast<int>(i);
    return std::nullopt;
}

// "09:30" as minutes of the day; "24:00" is the day's end.
std::optional<int> clockTime(std::string_view text) {
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    const auto h = parseNumber<int>(text.substr(0, 2));
    const auto m = parseNumber<int>(text.substr(3, 2));
    // The hour has no upper bound of its own; the sum bounds it, so "24:00" passes as 1440 while
    // "24:01", 1441, is refused. Two characters leave room for a minus sign, hence the tests for
    // negatives.
    if (!h || !m || *h < 0 || *m < 0 || *m > 59 || *h * 60 + *m > kMinutesPerDay)
        return std::nullopt;
    return *h * 60 + *m;
}

std::optional<LocalDay> dateNamed(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    const auto y = parseNumber<int>(text.substr(0, 4));
    const auto m = parseNumber<unsigned>(text.substr(5, 2));
    const auto d = parseNumber<unsigned>(text.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    // The shape and the three numbers may be right and the date still not exist: ok() refuses
    // 2023-02-30.
    const year_month_day date{year{*y}, month{*m}, day{*d}};
    if (!date.ok()) return std::nullopt;
    // Days counted from 1970-01-01, so 1970-01-02 is 1.
    return static_cast<LocalDay>(sys_days(date).time_since_epoch().count());
}

// The hours' words: day names, times, '-' and ','.
std::optional<std::vector<std::string>> hourTokens(std::string_view text) {
    // '-' and ',' each become a token of their own, so spaces around them make no difference:
    // "09:30-16:00" and "09:30 - 16:00" both give three tokens. Text with nothing in it gives an
    // empty list rather than a failure, and the caller has to check for that.
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '-' || c == ',') {
            tokens.emplace_back(1, c);
            ++i;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == ':') {
            std::size_t end = i;
            while (end < text.size() &&
                   (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == ':'))
                ++end;
            tokens.emplace_back(text.substr(i, end - i));
            i = end;
        } else {
            return std::nullopt;
        }
    }
    return tokens;
}

std::string joinedKeys() {
    std::string out;
    for (std::string_view key : kKeys)
        out += (out.empty() ? "" : ", ") + std::string(key);
    return out;
}

// Good for one read: read moves the calendar out at the end. Between lines it remembers the
// section it is in and what that section has given so far.
class Reader {
public:
    Reader(TradingCalendar base, const std::string& name)
        : m_calendar(std::move(base)), m_name(name) {}

    std::optional<TradingCalendar> read(std::string_view text, std::string& error) {
        std::size_t number = 0;
        while (!text.empty()) {
            // A last line without a newline is still read: substr takes the rest, and text then
            // becomes empty, which ends the loop.
            const auto end = text.find('\n');
            std::string_view line = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            ++number;
            // The cut is made wherever the first '#' or ';' stands, even inside a value, so
            // neither character can be part of a name.
            if (const auto comment = line.find_first_of("#;"); comment != std::string_view::npos)
                line = line.substr(0, comment);
            line = trimmed(line);
            if (line.empty()) continue;
            if (std::string why = take(line); !why.empty()) {
                error = m_name + ":" + std::to_string(number) + ": " + why;
                return std::nullopt;
            }
        }
        // This has to wait for the end of the text, since a section may give its hours and zone in
        // any order. It goes by instrument, not by market: a market that no instrument follows may
        // stay incomplete.
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            const MarketHours& m = m_calendar.market(i);
            if (m.week.empty()) {
                error = m_name + ": [" + m.name + "] has no hours (hours = ...), yet " +
                        std::string(feed::kInstruments[i].key) + " follows it";
                return std::nullopt;
            }
            // A null zone is accepted only under the name "UTC".
            if (!m.zone && m.zoneName != "UTC") {
                error = m_name + ": [" + m.name + "] has no zone (zone = ...)";
                return std::nullopt;
            }
        }
        // A member is not moved from implicitly on return as a local would be; without std::move
        // the calendar would be copied.
        return std::move(m_calendar);
    }

private:
    // Why the line cannot be taken; empty when it is.
    std::string take(std::string_view line) {
        // read skips empty lines, so front and back have a character to look at.
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return "expected [MARKET]";
            return section(trimmed(line.substr(1, line.size() - 2)));
        }
        // Only the first '=' splits the line; later ones stay in the value.
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) return "expected KEY = VALUE or [MARKET]";
        const std::string key = lower(trimmed(line.substr(0, eq)));
        const std::string_view value = trimmed(line.substr(eq + 1));
        // The key is checked before the section, so a misspelt key is reported as unknown even
        // above the first [MARKET]. The message quotes it as written, not lowered.
        if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end())
            return "unknown key '" + std::string(trimmed(line.substr(0, eq))) +
                   "' (keys: " + joinedKeys() + ")";
        if (!m_market) return key + " outside a [MARKET] section";
        if (value.empty()) return key + " has no value";
        return set(key, value);
    }

    std::string section(std::string_view name) {
        if (name.find_first_of("[]=") != std::string_view::npos) return "expected [MARKET]";
        auto& markets = m_calendar.markets();
        for (std::size_t i = 0; i < markets.size(); ++i)
            if (sameName(markets[i].name, name)) {
                // m_seen holds indexes, not spellings, so [NYSE] and a later [nyse] count as the
                // same section given twice. New markets are entered too, by open.
                if (std::find(m_seen.begin(), m_seen.end(), i) != m_seen.end())
                    return "[" + std::string(name) + "] given twice";
                return open(i, false);
            }
        MarketHours fresh;
        fresh.name = std::string(name);
        markets.push_back(std::move(fresh));
        return open(markets.size() - 1, true);
    }

    // Starts a section: what was noted about the previous one must be reset, or its hours would
    // make this section's first hours add to the market's instead of replacing them. Returns the
    // empty reason, so section can pass it straight on.
    std::string open(std::size_t index, bool fresh) {
        m_market = index;
        m_fresh = fresh;
        m_hoursGiven = false;
        m_keysGiven = 0;
        m_seen.push_back(index);
        return {};
    }

    // Looked up afresh at each use, because section may push a market and so move the vector's
    // elements; a reference kept across sections could dangle.
    MarketHours& market() { return m_calendar.markets()[*m_market]; }

    std::string set(const std::string& key, std::string_view value) {
        const bool first = m_keysGiven++ == 0;
        if (key == "like") {
            // like overwrites the whole market, so any key taken before it would be lost; a market
            // that already exists is amended and cannot be replaced this way.
            if (!m_fresh || !first) return "like = ... comes first, in a market of the file's own";
            for (const MarketHours& other : m_calendar.markets())
                if (sameName(other.name, value) && &other != &market()) {
                    // The assignment copies the other market's name as well, so this one's is put
                    // back afterwards. The copy is of the other market as it stands at this line,
                    // with the file's earlier amendments; later ones do not reach it.
                    const std::string name = market().name;
                    market() = other;
                    market().name = name;
                    return {};
                }
            return "like: no market is named " + std::string(value);
        }
        if (key == "zone") {
            const std::string zone(value);
            const auto* found = TradingCalendar::findZone(zone);
            if (!found) return "zone " + zone + " is not in the time-zone database";
            // The name and the pointer are set together, since the final check in read looks at
            // both.
            market().zoneName = zone;
            market().zone = found;
            return {};
        }
        if (key == "hours") {
            const auto spans = parseWeeklyHours(value);
            if (!spans)
                return "hours '" + std::string(value) +
                       "': expected DAYS HH:MM-HH:MM (Mon-Fri 09:30-16:00) or "
                       "DAY HH:MM - DAY HH:MM (Sun 17:00 - Fri 17:00)";
            // The first hours of a section replace the market's; more add to them.
            if (!m_hoursGiven) market().week.clear();
            m_hoursGiven = true;
            // Two lines, "Mon-Fri 09:30-11:30" and "Mon-Fri 13:00-15:00", leave ten spans, five
            // from each.
            market().week.insert(market().week.end(), spans->begin(), spans->end());
            return {};
        }
        if (key == "holidays") {
            const std::string rules = lower(value);
            if (rules == "nyse")
                market().holidays = HolidayRules::Nyse;
            else if (rules == "lse")
                market().holidays = HolidayRules::Lse;
            else if (rules == "none")
                market().holidays = HolidayRules::None;
            else
                return "holidays '" + std::string(value) + "': expected nyse, lse or none";
            return {};
        }
        if (key == "early-close") {
            if (sameName(value, "none")) {
                // Clears a time that came with the base calendar or through like.
                market().earlyClose.reset();
                return {};
            }
            const auto minute = clockTime(value);
            if (!minute) return "early-close '" + std::string(value) + "': expected HH:MM or none";
            market().earlyClose = *minute;
            return {};
        }
        if (key == "closed" || key == "open") {
            // Dates add to those the market already has, copied ones included; neither key takes a
            // date out of the other's set.
            const auto day = dateNamed(value);
            if (!day) return key + " '" + std::string(value) + "': expected a date, YYYY-MM-DD";
            (key == "closed" ? market().closed : market().reopened).insert(*day);
            return {};
        }
        if (key == "early") {
            // "2024-12-24 13:00" splits at position 10. With no space the whole value is tried as
            // the date and the time stays empty, so a date alone is refused.
            const auto space = value.find(' ');
            const auto day = dateNamed(value.substr(0, space));
            const auto minute = space == std::string_view::npos
                                    ? std::nullopt
                                    : clockTime(trimmed(value.substr(space + 1)));
            if (!day || !minute)
                return "early '" + std::string(value) + "': expected YYYY-MM-DD HH:MM";
            market().closesEarly[*day] = *minute;
            return {};
        }
        // instruments
        std::string_view rest = value;
        // An empty name, as after a trailing comma, finds no instrument and is refused like an
        // unknown one.
        while (true) {
            const auto comma = rest.find(',');
            const std::string_view name = trimmed(rest.substr(0, comma));
            const auto instrument = findInstrumentLoosely(name);
            if (!instrument)
                return "instruments: no instrument is named '" + std::string(name) + "'";
            m_calendar.follow(*instrument, *m_market);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return {};
    }

    TradingCalendar m_calendar;
    // A reference: the string passed to the constructor must outlive the Reader.
    const std::string& m_name;
    std::optional<std::size_t> m_market;
    bool m_fresh = false;
    bool m_hoursGiven = false;
    int m_keysGiven = 0;
    std::vector<std::size_t> m_seen;
};

} // namespace

std::optional<std::vector<WeeklySpan>> parseWeeklyHours(std::string_view text) {
    const auto tokens = hourTokens(text);
    if (!tokens || tokens->empty()) return std::nullopt;
    const std::vector<std::string>& t = *tokens;
    std::vector<WeeklySpan> spans;
    // DAY HH:MM - DAY HH:MM: one stretch across days.
    if (t.size() == 5 && dayNamed(t[0]) && clockTime(t[1]) && t[2] == "-" && dayNamed(t[3]) &&
        clockTime(t[4])) {
        // Minutes from Sunday 00:00: "Sun 17:00 - Fri 17:00" gives 1020 and 5 * 1440 + 1020 =
        // 8220.
        const int from = *dayNamed(t[0]) * kMinutesPerDay + *clockTime(t[1]);
        int to = *dayNamed(t[3]) * kMinutesPerDay + *clockTime(t[4]);
        // An end at or before the start lies in the next week: "Fri 17:00 - Sun 17:00" runs from
        // 8220 to 1020 + 10080 = 11100. The same day and time twice gives a full week. A span's
        // end may thus exceed the minutes of a week.
        if (to <= from) to += kMinutesPerWeek;
        spans.push_back({from, to});
        return spans;
    }
    // DAYS HH:MM-HH:MM, the days a list of days and ranges of days.
    if (t.size() < 4 || t[t.size() - 2] != "-") return std::nullopt;
    // The last three tokens are the opening time, '-' and the closing time; the days are what
    // stands before them. Equal times are refused; a full day is written 00:00-24:00, giving 0 and
    // 1440.
    const auto open = clockTime(t[t.size() - 3]);
    const auto close = clockTime(t[t.size() - 1]);
    if (!open || !close || *open == *close) return std::nullopt;
    std::vector<int> days;
    std::vector<std::string> group;
    // Takes what stands between two commas: one day, or a first day, '-' and a last day. An empty
    // group fails, so stray commas make the whole text fail.
    const auto takeGroup = [&] {
        const auto first = group.empty() ? std::nullopt : dayNamed(group[0]);
        if (!first) return false;
        int last = *first;
        if (group.size() == 3 && group[1] == "-" && dayNamed(group[2]))
            last = *dayNamed(group[2]);
        else if (group.size() != 1)
            return false;
        // The days wrap round the week's end: "Fri-Mon" gives 5, 6, 0, 1. The test comes after the
        // push so that the last day is included and "Mon-Mon" gives one day.
        for (int d = *first;; d = (d + 1) % 7) {
            days.push_back(d);
            if (d == last) break;
        }
        group.clear();
        return true;
    };
    // Stops short of the three tokens of the times. No comma follows the last group, so it is
    // taken after the loop.
    for (std::size_t i = 0; i + 3 < t.size(); ++i) {
        if (t[i] != ",") {
            group.push_back(t[i]);
            continue;
        }
        if (!takeGroup()) return std::nullopt;
    }
    if (!takeGroup()) return std::nullopt;
    for (const int d : days) {
        // "Sat 22:00-02:00" gives 8640 + 1320 = 9960 and 8640 + 120 + 1440 = 10200, again past the
        // week's 10080 minutes.
        const int from = d * kMinutesPerDay + *open;
        // A session that ends before it starts runs past midnight.
        const int to = d * kMinutesPerDay + *close + (*close < *open ? kMinutesPerDay : 0);
        spans.push_back({from, to});
    }
    return spans;
}

std::optional<TradingCalendar> amendCalendar(TradingCalendar base, std::string_view text,
                                             const std::string& name, std::string& error) {
    return Reader(std::move(base), name).read(text, error);
}

std::optional<TradingCalendar> readCalendarFile(const std::string& path, std::string& error) {
    // Binary mode keeps line ends untranslated, so the length compared below is that of the file's
    // own bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the calendar file";
        return std::nullopt;
    }
    // One byte more than the limit is asked for: getting it shows the file is too long without
    // measuring it first. A shorter file ends the read early, and gcount tells how much of the
    // buffer is text.
    std::string text(kMaxCalendarFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxCalendarFileBytes) {
        error = path + ": longer than a calendar file (" + std::to_string(kMaxCalendarFileBytes) +
                " bytes at most)";
        return std::nullopt;
    }
    auto standard = TradingCalendar::standard(error);
    if (!standard) return std::nullopt;
    return amendCalendar(std::move(*standard), text, path, error);
}

} // namespace zentravo::service
