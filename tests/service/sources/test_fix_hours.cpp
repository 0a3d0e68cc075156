// A FIX session's hours from its settings, and what the start says of them against the trading
// calendar: across a clock change, a daily logout, a week that matches.
#include "sources/fix_hours.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

using namespace zentravo::service;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;

// A text that doesn't parse marks the test as failed but goes on with 0, the epoch, so a mismatch
// reported after it may only follow from the bad text.
std::int64_t utc(const char* text) {
    const auto t = parseTime(text);
    EXPECT_TRUE(t) << text;
    return t.value_or(0);
}

// The currency pairs are the first six instruments; the braces start the rest at false, so no
// stock can turn up in the expected messages.
std::array<bool, kInstrumentCount> pairsOnly() {
    std::array<bool, kInstrumentCount> served{};
    for (std::size_t i = 0; i < 6; ++i)
        served[i] = true;
    return served;
}

} // namespace

TEST(FixHours, SessionHoursAgainstTheCalendar) {
    std::string error;
    const auto calendar = TradingCalendar::standard(error);
    ASSERT_TRUE(calendar) << error;
    struct Case {
        const char* name;
        Keys keys;
        const char* text;
        const char* now;
        const char* said; // what the start says; empty: nothing
    };
    // A gap is time the market is open but the session isn't. With the daily logout it is 21:00 to
    // 21:05: from Wednesday noon the week ahead has it on Wednesday, Thursday, Sunday, Monday and
    // Tuesday, 5 x 5 = 25 min, since on Friday the market shuts at 21:00 itself. In January the
    // New York close falls at 22:00 UTC, so a session ending on Friday at 21:00 misses the last 60
    // min, while on Sunday it merely starts an hour before the market.
    const Case cases[] = {
        {"all-day",
         {{"StartTime", "00:00:00"}, {"EndTime", "00:00:00"}},
         "daily 00:00-00:00 UTC",
         "2026-03-11T12:00Z",
         ""},
        {"a-daily-logout-at-the-new-york-close",
         {{"STARTTIME", "21:05:00"}, {"ENDTIME", "21:00:00"}},
         "daily 21:05-21:00 UTC",
         "2026-03-11T12:00Z",
         "the FIX session's hours (daily 21:05-21:00 UTC) leave EUR/USD, EUR/CHF, AUD/USD, "
         "USD/JPY, GBP/JPY, GBP/USD without quotes while their market is open (25 min in the week "
         "ahead, first 2026-03-11T21:00Z): there they count as closed; elsewhere the trading "
         "calendar's hours hold"},
        {"the-currency-week-in-summer-time",
         {{"StartDay", "Sunday"},
          {"StartTime", "21:00:00"},
          {"EndDay", "fr"},
          {"EndTime", "21:00:00"}},
         "weekly Sun 21:00 - Fri 21:00 UTC",
         "2026-03-11T12:00Z",
         ""},
        {"the-same-week-in-winter-ends-an-hour-early",
         {{"StartDay", "Sun"},
          {"StartTime", "21:00:00"},
          {"EndDay", "Fri"},
          {"EndTime", "21:00:00"}},
         "weekly Sun 21:00 - Fri 21:00 UTC",
         "2026-01-12T12:00Z",
         "the FIX session's hours (weekly Sun 21:00 - Fri 21:00 UTC) leave EUR/USD, EUR/CHF, "
         "AUD/USD, USD/JPY, GBP/JPY, GBP/USD without quotes while their market is open (60 min in "
         "the week ahead, first 2026-01-16T21:00Z): there they count as closed; elsewhere the "
         "trading calendar's hours hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys come in mixed case and the days as "Sunday", "Sun" or "fr"; the text compared
        // below has one spelling for them all.
        const auto session = fixSessionHours(c.keys, error);
        ASSERT_TRUE(session) << error;
        EXPECT_EQ(session->text, c.text);
        EXPECT_EQ(compareFixHours(*calendar, *session, pairsOnly(), utc(c.now)), c.said);
    }
}

TEST(FixHours, TimesAndDaysQuickFixWouldNotRead) {
    const std::pair<Keys, const char*> cases[] = {
        {{{"StartTime", "9:30"}, {"EndTime", "16:00:00"}},
         "StartTime=9:30, EndTime=16:00:00: expected times as HH:MM:SS"},
        {{{"StartTime", "09:30:00"}, {"EndTime", "25:00:00"}},
         "StartTime=09:30:00, EndTime=25:00:00: expected times as HH:MM:SS"},
        {{{"StartTime", "09:30:00"}, {"EndTime", "16:00:00"}, {"StartDay", "Mon"}},
         "StartDay and EndDay come together: a weekly session needs both"},
        {{{"StartTime", "09:30:00"}, {"EndTime", "16:00:00"}, {"StartDay", "M"}, {"EndDay", "Fri"}},
         "StartDay=M, EndDay=Fri: expected days of the week"},
    };
    for (const auto& [keys, message] : cases) {
        SCOPED_TRACE(message);
        // A fresh string for each case, so that a message left by the case before can't satisfy
        // the comparison.
        std::string error;
        EXPECT_FALSE(fixSessionHours(keys, error));
        EXPECT_EQ(error, message);
    }
    std::string error;
    // Settings without session times are no error: the result is there but its hours are empty,
    // which a caller must tell apart from a refusal.
    const auto none = fixSessionHours({{"SocketConnectPort", "5201"}}, error);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->hours);
}
