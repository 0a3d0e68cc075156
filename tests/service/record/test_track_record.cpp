#include "record/track_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zentravo::service;

TEST(TrackRecord, WilsonIntervalMatchesPublishedValues) {
    struct Case {
        std::uint64_t successes, trials;
        double low, high;
    };
    // Wilson score intervals at 95 %, as tabulated by Newcombe (1998) and computed by R's
    // prop.test without continuity correction.
    const Case cases[] = {
        {81, 263, 0.2553, 0.3662}, {15, 148, 0.0624, 0.1605}, {0, 20, 0.0, 0.1611},
        {20, 20, 0.8389, 1.0},     {50, 100, 0.4038, 0.5962},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.successes) + "/" + std::to_string(c.trials));
        const Interval ci = wilsonInterval(c.successes, c.trials);
        EXPECT_NEAR(ci.low, c.low, 0.0001);
        EXPECT_NEAR(ci.high, c.high, 0.0001);
    }
    const Interval none = wilsonInterval(0, 0);
    EXPECT_EQ(none.low, 0);
    EXPECT_EQ(none.high, 1);
    EXPECT_NEAR(breakEvenRate(0.80), 0.5556, 0.0001);
}

// A signal is counted once, as open, and moves to its outcome when it settles.
TEST(TrackRecord, ATallyCountsEachSignalOnceWhateverBecomesOfIt) {
    Tally t;
    for (Outcome o : {Outcome::Open, Outcome::Open, Outcome::Open, Outcome::Open, Outcome::Win})
        t.add(o);
    t.settle(Outcome::Win);
    t.settle(Outcome::Loss);
    t.settle(Outcome::Unsettled);
    EXPECT_EQ(t, (Tally{5, 2, 1, 0, 1, 1}));
    EXPECT_EQ(t.decided(), 3u);
    EXPECT_NEAR(t.hitRate(), 2.0 / 3, 1e-12);
    EXPECT_EQ(Tally{}.hitRate(), 0.0) << "no decided signal, no rate";
}

namespace {

// Where each whitespace-separated word of `line` from `from` on starts and ends.
std::vector<std::pair<std::size_t, std::size_t>> words(const std::string& line, std::size_t from) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (std::size_t i = from; i < line.size(); ++i)
        if (line[i] != ' ' && line[i] != '\n' && (i == from || line[i - 1] == ' '))
            out.push_back({i, line.find_first_of(" \n", i)});
    return out;
}

} // namespace

// The backtest's table is the history's without the open and unsettled columns; in both,
// every number stands right under its title, and the interval under its own.
TEST(TrackRecord, SummaryRowsLineUpUnderTheirTitles) {
    const Tally big{12345678, 123456, 1234567, 12345, 12345, 123456789};
    struct Case {
        const char* name;
        OpenCounts open;
        std::string header;
        std::vector<std::string> titles; // right-aligned over their numbers
    };
    const Case cases[] = {
        {"with-open",
         OpenCounts::Shown,
         "Instrument      Signals   Wins  Losses  Ties  Open  Unsettled  Hit rate   95% interval\n",
         {"Signals", "Wins", "Losses", "Ties", "Open", "Unsettled", "Hit rate"}},
        {"without-open",
         OpenCounts::Hidden,
         "Instrument      Signals   Wins  Losses  Ties  Hit rate   95% interval\n",
         {"Signals", "Wins", "Losses", "Ties", "Hit rate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string header = summaryHeader(c.open);
        EXPECT_EQ(header, c.header);
        const std::string row = summaryRow("GOLDMAN SACHS", big, c.open);
        const auto cells = words(row, header.find("Signals") - 1);
        ASSERT_GT(cells.size(), c.titles.size()) << row;
        for (std::size_t i = 0; i < c.titles.size(); ++i)
            EXPECT_EQ(cells[i].second, header.find(c.titles[i]) + c.titles[i].size())
                << c.titles[i] << "\n"
                << header << row;
        EXPECT_EQ(cells[c.titles.size()].first, header.find("95%")) << header << row;
        EXPECT_EQ(summaryRow("EUR/USD", Tally{2, 0, 0, 2, 0, 0}, c.open).substr(header.find("Hit")),
                  "       -   -\n")
            << "ties alone give no rate";
    }
}
