/*
 * Follows price ticks from text to finished minute bars. parseTickLine reads one line, TickBars
 * gathers ticks into bars, and TickSource yields bars from lines read off a file descriptor.
 * Closed bars arrive in a vector owned by the caller, and an empty error text from the first two
 * means nothing was wrong.
 */
#include "tick_source.h"
#include "ticks.h"

#include <gtest/gtest.h>

#include <mutex>
#include <unistd.h>

using namespace zentravo::service;

TEST(TickLine, ParsesGoodLinesAndSaysWhatIsWrongWithBadOnes) {
    struct Case {
        const char* name;
        std::string line;
        std::optional<std::size_t> instrument; // nullopt: no tick
        double time;
        double price;
        std::string error;
    };
    // A line can end in three ways: a tick, an error, or neither, as for a blank line. The
    // instrument may be given by its key or its display name, and the time as Unix seconds, with
    // or without a fraction, or as ISO text in UTC.
    const Case cases[] = {
        {"plain", "EURUSD,1704204300,1.08452", 0, 1704204300, 1.08452, ""},
        {"fraction-and-spaces", " AAPL , 1704204300.25 , 230.5 \r", 6, 1704204300.25, 230.5, ""},
        {"display-name", "EUR/USD,1704204300,1.1", 0, 1704204300, 1.1, ""},
        {"iso-time", "KO,2024-01-02T14:05:00Z,62", 8, 1704204300, 62, ""},
        {"blank", "   ", std::nullopt, 0, 0, ""},
        {"two-fields", "EURUSD,1704204300", std::nullopt, 0, 0, "expected SYMBOL,unix_time,price"},
        {"four-fields", "EURUSD,1,2,3", std::nullopt, 0, 0, "expected SYMBOL,unix_time,price"},
        {"unknown", "XAUUSD,1704204300,2000", std::nullopt, 0, 0, "unknown instrument 'XAUUSD'"},
        {"bad-time", "EURUSD,yesterday,1.1", std::nullopt, 0, 0, "bad time 'yesterday'"},
        {"negative-time", "EURUSD,-5,1.1", std::nullopt, 0, 0, "bad time '-5'"},
        {"zero-price", "EURUSD,1704204300,0", std::nullopt, 0, 0, "bad price '0'"},
        {"nan-price", "EURUSD,1704204300,nan", std::nullopt, 0, 0, "bad price 'nan'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TickLine t = parseTickLine(c.line);
        EXPECT_EQ(t.error, c.error);
        ASSERT_EQ(t.tick.has_value(), c.instrument.has_value());
        // The tick and the expected instrument are both present or both absent by now, so past
        // this line both can be read.
        if (!t.tick) continue;
        EXPECT_EQ(t.tick->instrument, *c.instrument);
        EXPECT_DOUBLE_EQ(t.tick->time, c.time);
        EXPECT_DOUBLE_EQ(t.tick->price, c.price);
    }
}

TEST(TickBars, BuildsMinuteBarsAndClosesThemWhenTheStreamMovesOn) {
    TickBars bars;
    std::vector<BarEvent> closed;
    const std::int64_t m = 1704204300; // 14:05:00
    EXPECT_EQ(bars.add({0, m + 1.0, 1.10}, closed), "");
    EXPECT_EQ(bars.add({0, m + 20.0, 1.15}, closed), "");
    EXPECT_EQ(bars.add({6, m + 30.0, 230.0}, closed), "");
    EXPECT_EQ(bars.add({0, m + 59.9, 1.05}, closed), "");
    EXPECT_EQ(bars.add({0, m + 40.0, 1.12}, closed), "") << "late within its minute is fine";
    EXPECT_TRUE(closed.empty());

    // A tick of the next minute closes both instruments' bars.
    EXPECT_EQ(bars.add({6, m + 61.0, 231.0}, closed), "");
    ASSERT_EQ(closed.size(), 2u);
    // The close is the price that arrived last, not the one with the latest time: 1.12 at second
    // 40 came in after 1.05 at second 59.9. The late tick thus replaces the close and leaves the
    // low at 1.05.
    EXPECT_EQ(closed[0], (BarEvent{0, Bar{m, 1.10, 1.15, 1.05, 1.12}}));
    EXPECT_EQ(closed[1], (BarEvent{6, Bar{m, 230.0, 230.0, 230.0, 230.0}}));

    // Instrument 0 has no tick in the new minute yet, but its 14:05 bar was closed by the tick of
    // instrument 6, so this one comes too late and changes nothing.
    EXPECT_EQ(bars.add({0, m + 50.0, 1.2}, closed),
              "tick at 2024-01-02T14:05Z is older than a bar already built");
    EXPECT_EQ(closed.size(), 2u);

    // The bar that began at m + 60 ends exactly at m + 120 and is closed. Instrument 0 had no tick
    // accepted in that minute, so it gets no bar.
    bars.closeUpTo(static_cast<double>(m + 120), closed);
    ASSERT_EQ(closed.size(), 3u);
    EXPECT_EQ(closed[2], (BarEvent{6, Bar{m + 60, 231.0, 231.0, 231.0, 231.0}}));
}

TEST(TickSource, ReportsBadLinesByNumberAndCarriesOn) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::mutex mutex;
    std::vector<std::string> reports;
    {
        // The callback refers to mutex and reports, so both are declared outside this block and
        // outlive the source. The block's end destroys the source before its descriptor is closed
        // and before the reports are read without the lock.
        TickSource source(pipeFds[0], "stdin", [&](const std::string& line) {
            std::lock_guard lock(mutex);
            reports.push_back(line);
        });
        EXPECT_TRUE(source.warmUp().empty());
        const std::string input = "EURUSD,1704204300,1.1\n"
                                  "EURUSD,1704204310,oops\n"
                                  "\n"
                                  "EURUSD,1704204320,1.3\n" +
                                  std::string(kMaxTickLineBytes + 10, 'x') + "\n" +
                                  "EURUSD,1704204370,1.2\n";
        // The whole input, a little over 1 KB, is written before anything is asked of the source,
        // so it has to fit in the pipe's buffer. Closing the write end afterwards is what lets the
        // reader see the end of input.
        ASSERT_EQ(::write(pipeFds[1], input.data(), input.size()),
                  static_cast<ssize_t>(input.size()));
        ::close(pipeFds[1]);

        std::vector<BarEvent> bars;
        ASSERT_TRUE(source.next(bars));
        ASSERT_EQ(bars.size(), 1u);
        // Made from 1.1 and 1.3 alone, as the bad line between them is skipped. The last tick, 70
        // seconds after the first, falls in the next minute and closes this bar.
        EXPECT_EQ(bars[0], (BarEvent{0, Bar{1704204300, 1.1, 1.3, 1.1, 1.3}}));
        bars.clear();
        // The end of input leaves the last minute open: it may not be complete.
        EXPECT_FALSE(source.next(bars));
        EXPECT_TRUE(bars.empty());
    }
    ::close(pipeFds[0]);
    // Every line counts towards the numbers, even the blank third one, which is not reported, and
    // the overlong fifth.
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "stdin:2: bad price 'oops', skipped",
                           "stdin:5: line longer than 1024 bytes, skipped",
                           "stdin: end of input after 6 lines",
                       }));
}
