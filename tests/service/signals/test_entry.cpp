// When a trade enters: the first price known at or after its signal's time plus the entry
// delay, on bars read from a hand-made file and on ticks (the backtest's entry:
// tests/service/commands).
#include "feed/instruments.h"
#include "record/hit_rate_curve.h"
#include "record/trade_log.h"
#include "signals/signal_desk.h"
#include "signals/signal_message.h"
#include "sources/bar_file.h"
#include "sources/simulated_market.h"
#include "sources/ticks.h"
#include "text/utc_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <unistd.h>

using namespace zentravo::service;

namespace {

constexpr std::int64_t k1404 = 1704204240; // 2024-01-02 14:04, the bar that closes at 14:05
constexpr std::int64_t kFiveMinutes = 300;
constexpr std::int64_t kQuietBeforeClose = 15 * 60;
constexpr std::int64_t kSilentBeforeClose = 6 * 60;

// EUR/USD from 14:04 to 14:13, every close different; the 14:09 bar is missing (no trade
// in that minute).
constexpr const char* kBarFile = "time,open,high,low,close\n"
                                 "2024-01-02T14:04:00Z,1.08400,1.08460,1.08390,1.08452\n"
                                 "2024-01-02T14:05:00Z,1.08452,1.08480,1.08440,1.08471\n"
                                 "2024-01-02T14:06:00Z,1.08471,1.08490,1.08430,1.08433\n"
                                 "2024-01-02T14:07:00Z,1.08433,1.08440,1.08410,1.08415\n"
                                 "2024-01-02T14:08:00Z,1.08415,1.08420,1.08380,1.08390\n"
                                 "2024-01-02T14:10:00Z,1.08390,1.08500,1.08380,1.08497\n"
                                 "2024-01-02T14:11:00Z,1.08497,1.08510,1.08420,1.08428\n"
                                 "2024-01-02T14:12:00Z,1.08428,1.08440,1.08400,1.08402\n"
                                 "2024-01-02T14:13:00Z,1.08402,1.08420,1.08390,1.08411\n";

class RecordingStore : public TradeStore {
public:
    void signalGiven(const Trade& t) override { given.push_back(t); }
    void outcomeKnown(const Trade& t) override { settled.push_back(t); }
    std::vector<Trade> given, settled;
};

std::vector<BarEvent> barsFromFile() {
    const auto dir =
        std::filesystem::temp_directory_path() / ("zentravo-entry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "EURUSD.csv";
    std::ofstream(path) << kBarFile;
    const BarFileResult read = readBarFile(path.string());
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(read.ok()) << read.error;
    std::vector<BarEvent> bars;
    for (const BarFileLine& l : read.bars)
        bars.push_back(l.event);
    return bars;
}

} // namespace

TEST(EntryDelay, EntersAtTheFirstBarCloseAtOrAfterTheDelayOnAHandMadeBarFile) {
    const std::vector<BarEvent> bars = barsFromFile();
    ASSERT_EQ(bars.size(), 9u);
    struct Case {
        const char* name;
        std::int64_t delay;
        double entry;        // the close it enters at
        const char* entered; // that bar's close time
        const char* expiry;
        double exit;
        Outcome outcome;
    };
    // A CALL on the bar that closes at 14:05 (close 1.08452).
    const Case cases[] = {
        // Today's entry: the signal bar's own close; expires 14:10, whose bar is missing, so
        // it ends at the last close before it (14:09, 1.08390).
        {"at-the-signal", 0, 1.08452, "14:05", "14:10", 1.08390, Outcome::Loss},
        // The default: one board period later, the bar closing at 14:06.
        {"default", kDefaultEntryDelaySeconds, 1.08471, "14:06", "14:11", 1.08497, Outcome::Win},
        {"a-whole-bar", 60, 1.08471, "14:06", "14:11", 1.08497, Outcome::Win},
        {"past-a-bar", 61, 1.08433, "14:07", "14:12", 1.08428, Outcome::Loss},
        // From 14:09 on the first close is the one at 14:11 (the 14:09 bar is missing).
        {"across-the-gap", 4 * 60 + 1, 1.08497, "14:11", "14:16", 0, Outcome::Open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingStore store;
        TradeLog log(kFiveMinutes, &store, EntryRule{c.delay});
        log.onBar(0, bars[0].bar);
        log.onSignal(0, Signal::Call, bars[0].bar);
        EXPECT_EQ(store.given.size(), c.delay == 0 ? 1u : 0u) << "entered before its price";
        for (std::size_t i = 1; i < bars.size(); ++i)
            log.onBar(0, bars[i].bar);
        ASSERT_EQ(store.given.size(), 1u);
        const Trade& given = store.given[0];
        EXPECT_EQ(given.time, k1404 + 60) << "the signal's time stays";
        EXPECT_DOUBLE_EQ(given.entry, c.entry);
        EXPECT_EQ(given.entryDelay, c.delay);
        EXPECT_EQ(formatClock(given.expiry - kFiveMinutes), c.entered);
        EXPECT_EQ(formatClock(given.expiry), c.expiry);
        const Trade& now = log.trades().back();
        EXPECT_EQ(now.outcome, c.outcome);
        if (c.outcome != Outcome::Open) {
            EXPECT_DOUBLE_EQ(now.exit, c.exit);
        }
        EXPECT_EQ(log.tally().signals, 1u);
        EXPECT_EQ(log.waiting(), 0u);
    }
}

TEST(EntryDelay, ShowsTheDelayInTheTallyLine) {
    TradeLog at(kFiveMinutes);
    EXPECT_EQ(tradeLogText(at),
              "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate - (times UTC)");
    TradeLog later(kFiveMinutes, nullptr, EntryRule{kDefaultEntryDelaySeconds});
    EXPECT_EQ(tradeLogText(later),
              "Since start: 0 signals, 0 won, 0 lost, 0 ties, hit rate -, entry " +
                  std::to_string(kDefaultEntryDelaySeconds) + " s after signal (times UTC)");
}

TEST(EntryDelay, WithTicksEntersAtTheFirstTickAfterTheDelayAndEndsAtTheLastBeforeExpiry) {
    const double t0 = static_cast<double>(k1404 + 60); // the signal bar closes at 14:05:00
    RecordingStore store;
    TradeLog log(kFiveMinutes, &store, EntryRule{15, PriceGrain::Ticks});
    const Bar signalBar{k1404, 1.0840, 1.0846, 1.0839, 1.08452};
    log.onBar(0, signalBar);
    log.onSignal(0, Signal::Put, signalBar);
    log.onTick(0, t0 + 3, 1.08460); // before the delay: no entry
    log.onTick(1, t0 + 16, 9.9);    // another instrument's tick: no entry
    log.onBar(0, Bar{k1404 + 60, 1.08452, 1.0847, 1.0844, 1.08460}); // a close is no tick
    EXPECT_TRUE(store.given.empty());
    log.onTick(0, t0 + 61.5, 1.08470); // the first tick at or after 14:05:15
    ASSERT_EQ(store.given.size(), 1u);
    EXPECT_DOUBLE_EQ(store.given[0].entry, 1.08470);
    EXPECT_EQ(store.given[0].expiry, k1404 + 60 + 62 + kFiveMinutes); // from 14:06:02
    const double expiry = static_cast<double>(store.given[0].expiry);
    log.onTick(0, expiry - 10, 1.08440); // the price in force at expiry
    log.onTick(0, expiry - 2, 1.08430);
    EXPECT_TRUE(store.settled.empty());
    // The bar that closes at 14:11 says the clock passed 14:11:00, not 14:11:02.
    log.onBar(0, Bar{k1404 + 360, 1.0844, 1.0845, 1.0843, 1.08430});
    EXPECT_TRUE(store.settled.empty());
    log.onTick(0, expiry + 5, 1.08500); // after expiry: settles at the tick before it
    ASSERT_EQ(store.settled.size(), 1u);
    EXPECT_DOUBLE_EQ(store.settled[0].exit, 1.08430);
    EXPECT_EQ(store.settled[0].outcome, Outcome::Win);
}

TEST(HitRateCurve, StaysBoundedAndEndsWithEveryTrade) {
    HitRateCurve curve;
    curve.add(100, Outcome::Tie);       // no point: not decided
    curve.add(100, Outcome::Unsettled); // nor this
    EXPECT_TRUE(curve.points().empty());
    std::uint64_t wins = 0;
    for (int i = 0; i < 5000; ++i) {
        const bool win = i % 3 != 0;
        wins += win;
        curve.add(1000 + 60 * i - (i == 7 ? 5000 : 0), win ? Outcome::Win : Outcome::Loss);
        ASSERT_LT(curve.points().size(), 2 * kCurvePoints);
    }
    const auto& points = curve.points();
    EXPECT_GE(points.size(), kCurvePoints);
    EXPECT_EQ(points.back(), (CurvePoint{1000 + 60 * 4999, wins, 5000}));
    for (std::size_t i = 1; i < points.size(); ++i) {
        EXPECT_LE(points[i - 1].time, points[i].time) << i;
        EXPECT_LT(points[i - 1].decided, points[i].decided) << i;
    }
}

TEST(EntryDelay, TheDeskTakesATickSourcesBarsAndTicksInTheOrderTheyHappened) {
    // As a tick source delivers them: with the bars that closed at a minute's start, the
    // ticks of that minute, which came before the next bars closed. Each minute has a tick
    // 10 s and one 40 s in; a signal at a minute's start enters at the 40 s tick.
    RecordingStore store;
    SignalDesk desk("stdin", kDefaultExpiryMinutes, &store, EntryRule{15, PriceGrain::Ticks});
    SimulatedMarket market(5);
    std::map<std::pair<std::size_t, std::int64_t>, double> at40; // instrument, minute start
    std::vector<BarEvent> closed;
    for (std::int64_t m = 0; m < 12 * 60; ++m) {
        const std::int64_t start = k1404 + m * kBarSeconds;
        std::vector<Tick> ticks;
        for (std::size_t i = 0; i < kInstrumentCount; ++i) {
            const double price = 100.0 + static_cast<double>(m) + 0.001 * static_cast<double>(i);
            ticks.push_back({i, static_cast<double>(start + 10), price});
            ticks.push_back({i, static_cast<double>(start + 40), price + 0.5});
            at40[{i, start}] = price + 0.5;
        }
        desk.onPrices(closed, ticks);
        closed = market.minute(start);
    }
    ASSERT_GT(store.given.size(), 50u);
    for (const Trade& t : store.given) {
        SCOPED_TRACE(t.id);
        EXPECT_DOUBLE_EQ(t.entry, at40.at({t.instrument, t.time}));
        EXPECT_EQ(t.expiry, t.time + 40 + kDefaultExpiryMinutes * kBarSeconds);
    }
}

// The property the settling keeps, on streams whose ticks are stamped to the whole second and
// often come two or three a second: every trade enters at the first tick stamped at or after
// its signal plus the delay, and ends at the last tick stamped at or before its expiry, as a
// plain reading of the ticks gives them, whatever the batches the service took them in. Over a
// market's close as well: the ticks from the close on are refused (as the tick source refuses
// them), and the close settles what expired by it on that same last tick; a signal whose trade
// could not end by the close never enters, and nothing settles on a price from after it.
TEST(EntryDelay, EveryTradeSettlesOnTheLastTickStampedByItsExpiry) {
    const std::array<std::size_t, 2> instruments{0, 5};
    std::string error;
    const std::optional<TradingCalendar> standard = TradingCalendar::standard(error);
    ASSERT_TRUE(standard) << error;
    struct Case {
        const char* name;
        std::int64_t from; // six hours of ticks from here
        bool hours;
    };
    const Case cases[] = {
        {"around-the-clock", k1404, false},
        // 2024-01-05, a Friday, 18:04 UTC: the currency week ends at 22:00 UTC.
        {"over-the-friday-close", 1704477840, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t settled = 0, repeated = 0, byTheClose = 0;
        std::optional<std::int64_t> close;
        if (c.hours) close = standard->at(instruments[0], c.from).until;
        ASSERT_EQ(c.hours, close.has_value());
        ASSERT_TRUE(!close || *close < c.from + 6 * 3600) << "the stream must reach the close";
        // The market goes quiet before the close: a tick a minute or so from a quarter of an
        // hour before it, none in its last six minutes. Entries then come late, and trades
        // expire with no tick after them.
        const auto quiet = [&](std::int64_t t) {
            return close && t >= *close - kQuietBeforeClose && t < *close;
        };
        const auto silent = [&](std::int64_t t) {
            return close && t >= *close - kSilentBeforeClose && t < *close;
        };
        for (unsigned seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            std::mt19937_64 random(seed);
            std::normal_distribution<double> move(0, 0.0002);
            std::uniform_int_distribution<int> perSecond(1, 3);
            std::vector<Tick> stream;
            for (std::size_t i : instruments) {
                double price = kMarkets[i].level;
                for (std::int64_t second = 0; second < 6 * 3600;
                     second += quiet(c.from + second) ? 20 + random() % 60 : 2 + random() % 5)
                    for (int n = perSecond(random); n > 0; --n) {
                        price *= 1 + move(random);
                        if (silent(c.from + second) ||
                            (c.hours && !standard->isOpen(i, c.from + second)))
                            continue;
                        stream.push_back({i, static_cast<double>(c.from + second), price});
                    }
            }
            std::stable_sort(stream.begin(), stream.end(),
                             [](const Tick& a, const Tick& b) { return a.time < b.time; });
            TickBars builder;
            for (std::size_t i : instruments)
                builder.levelAt(i, kMarkets[i].level);
            RecordingStore store;
            SignalDesk desk("stdin", kDefaultExpiryMinutes, &store,
                            EntryRule{kDefaultEntryDelaySeconds, PriceGrain::Ticks});
            if (c.hours) desk.keepHours(*standard);
            std::vector<BarEvent> bars;
            std::vector<Tick> ticks;
            for (std::size_t k = 0; k < stream.size(); ++k) {
                ASSERT_EQ(builder.add(stream[k], stream[k].time, bars).verdict, TickVerdict::Used);
                ticks.push_back(stream[k]);
                // As the source hands them over: with a bar that closed, now and then.
                if (!bars.empty() && random() % 3 == 0) {
                    desk.onPrices(bars, ticks);
                    bars.clear();
                    ticks.clear();
                }
            }
            if (close) {
                // The last bar closes on the clock, and the close settles the rest, as the
                // service has them.
                builder.closeQuiet(static_cast<double>(*close) + kTickCloseGraceSeconds, bars);
                desk.onPrices(bars, ticks);
                for (std::size_t i : instruments)
                    desk.log().marketClosed(i, *close);
                EXPECT_EQ(desk.log().tally().open, 0u);
            } else {
                desk.onPrices(bars, ticks);
            }
            ASSERT_GT(store.settled.size(), 10u);
            for (const Trade& t : store.settled) {
                SCOPED_TRACE(t.id);
                if (t.outcome == Outcome::Unsettled) {
                    // Only the close leaves a trade without a price: one that never entered.
                    EXPECT_TRUE(close);
                    EXPECT_EQ(t.entered, 0);
                    continue;
                }
                const auto of = [&](const Tick& tick) { return tick.instrument == t.instrument; };
                const double from = static_cast<double>(t.time + t.entryDelay);
                const auto entry =
                    std::find_if(stream.begin(), stream.end(),
                                 [&](const Tick& tick) { return of(tick) && tick.time >= from; });
                ASSERT_NE(entry, stream.end());
                EXPECT_EQ(t.entry, entry->price);
                EXPECT_EQ(t.entered, static_cast<std::int64_t>(std::ceil(entry->time)));
                const auto last =
                    std::find_if(stream.rbegin(), stream.rend(), [&](const Tick& tick) {
                        return of(tick) && tick.time <= static_cast<double>(t.expiry);
                    });
                EXPECT_EQ(t.exit, last->price);
                EXPECT_EQ(t.outcome, outcomeOf(t.direction, t.entry, last->price));
                if (close) {
                    EXPECT_LE(t.expiry, *close);
                    // Settled by the close itself: no tick after its expiry came to settle it.
                    byTheClose += std::none_of(stream.begin(), stream.end(), [&](const Tick& tick) {
                        return of(tick) && tick.time > static_cast<double>(t.expiry);
                    });
                }
                ++settled;
                repeated += std::count_if(stream.begin(), stream.end(), [&](const Tick& tick) {
                                return of(tick) && tick.time == static_cast<double>(t.expiry);
                            }) > 1;
            }
        }
        // The case the rule is for: several ticks stamped with the expiry's own second.
        EXPECT_GT(repeated, settled / 10) << settled << " settled";
        if (close) {
            EXPECT_GT(byTheClose, 0u) << "no trade was left for the close to settle";
        }
    }
}

TEST(EntryDelay, TheSignalsOfATickStreamDoNotHangOnHowItsPricesAreBatched) {
    // A stream as the tick source reads it: three instruments, each quiet now and then for a
    // minute, so that its bar closes with a tick more than a minute after its end, after
    // other instruments' bars that ended later. The service takes what has come whenever its
    // thread gets to it: every batch, from one a tick to all in one, gives the same record.
    const std::array<std::size_t, 3> instruments{0, 1, kInstrumentCount - 1};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> second(0, 59);
    std::normal_distribution<double> move(0, 0.0005);
    std::bernoulli_distribution quiet(0.15);
    std::vector<Tick> stream;
    for (std::size_t i : instruments) {
        double price = kMarkets[i].level;
        for (std::int64_t m = 0; m < 8 * 60; ++m) {
            if (quiet(random)) continue;
            for (int n = 0; n < 3; ++n) {
                price *= 1 + move(random);
                stream.push_back(
                    {i, static_cast<double>(k1404 + m * kBarSeconds) + second(random), price});
            }
        }
    }
    std::stable_sort(stream.begin(), stream.end(),
                     [](const Tick& a, const Tick& b) { return a.time < b.time; });
    // What each tick brought: the bars it closed, and itself.
    struct Step {
        std::vector<BarEvent> bars;
        Tick tick;
    };
    std::vector<Step> steps;
    TickBars builder;
    for (std::size_t i : instruments)
        builder.levelAt(i, kMarkets[i].level);
    for (const Tick& t : stream) {
        Step step{{}, t};
        ASSERT_EQ(builder.add(t, t.time, step.bars).verdict, TickVerdict::Used);
        steps.push_back(step);
    }

    // A batch ends after a step that closed a bar, when `cut` says so, and at the end.
    const auto record = [&](const std::function<bool(std::size_t)>& cut) {
        RecordingStore store;
        SignalDesk desk("stdin", kDefaultExpiryMinutes, &store,
                        EntryRule{kDefaultEntryDelaySeconds, PriceGrain::Ticks});
        std::vector<BarEvent> bars;
        std::vector<Tick> ticks;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            bars.insert(bars.end(), steps[s].bars.begin(), steps[s].bars.end());
            ticks.push_back(steps[s].tick);
            if (s + 1 == steps.size() || (!bars.empty() && cut(s))) {
                desk.onPrices(bars, ticks);
                bars.clear();
                ticks.clear();
            }
        }
        // As the history keeps them: each trade entered, then settled, by id.
        std::vector<std::string> lines;
        for (const auto* list : {&store.given, &store.settled})
            for (const Trade& t : *list)
                lines.push_back(std::to_string(t.id) + " " +
                                std::string(zentravo::feed::kInstruments[t.instrument].key) + " " +
                                formatSecond(t.time) + " " +
                                std::string(directionName(t.direction)) + " entered " +
                                formatSecond(t.entered) + " " +
                                std::string(outcomeName(t.outcome)));
        return lines;
    };
    const auto eachBar = record([](std::size_t) { return true; });
    ASSERT_GT(eachBar.size(), 100u);
    EXPECT_EQ(record([](std::size_t) { return false; }), eachBar) << "all in one batch";
    for (std::size_t every : {2, 3, 7, 40}) {
        SCOPED_TRACE("a batch every " + std::to_string(every) + " ticks at most");
        EXPECT_EQ(record([&](std::size_t s) { return s % every == 0; }), eachBar);
    }
}

TEST(EntryDelay, ARestartBetweenASignalAndItsEntryLosesNoTrade) {
    // Six hours of the simulated market. A signal is kept when it is given, waiting for its
    // entry, which is filled in when it comes: a run that stops after a signal's bar and before
    // its entry leaves it waiting, and the restart enters it as a run that never stopped would.
    SimulatedMarket market(3);
    std::vector<BarEvent> bars;
    for (std::int64_t minute = 0; minute < 360; ++minute)
        for (const BarEvent& e : market.minute(k1404 + minute * 60))
            bars.push_back(e);
    const EntryRule rule{kDefaultEntryDelaySeconds, PriceGrain::Bars};
    // As a history keeps them: by id, a waiting signal filled in when it enters.
    struct KeepingStore : TradeStore {
        std::map<std::uint64_t, Trade> kept;
        void signalAwaited(const Trade& t) override { kept[t.id] = t; }
        void signalGiven(const Trade& t) override { kept[t.id] = t; }
        void outcomeKnown(const Trade& t) override { kept[t.id] = t; }
        std::vector<Trade> trades() const {
            std::vector<Trade> out;
            for (const auto& [id, t] : kept)
                out.push_back(t);
            return out;
        }
    };
    KeepingStore uninterrupted;
    {
        SignalDesk desk("replay", kDefaultExpiryMinutes, &uninterrupted, rule);
        for (const BarEvent& e : bars)
            desk.onBar(e);
    }
    ASSERT_GT(uninterrupted.kept.size(), 20u);

    // Stops after each of the minutes that gave a signal.
    std::size_t restarts = 0;
    for (std::size_t stop = kInstrumentCount; stop < bars.size(); stop += kInstrumentCount) {
        const std::int64_t lastClose = bars[stop - 1].bar.closeTime();
        const bool gave = std::any_of(uninterrupted.kept.begin(), uninterrupted.kept.end(),
                                      [&](const auto& k) { return k.second.time == lastClose; });
        if (!gave) continue;
        ++restarts;
        SCOPED_TRACE("stopped after the minute closing at " + formatMinute(lastClose));
        KeepingStore kept;
        {
            SignalDesk desk("replay", kDefaultExpiryMinutes, &kept, rule);
            for (std::size_t i = 0; i < stop; ++i)
                desk.onBar(bars[i]);
        }
        SignalDesk desk("replay", kDefaultExpiryMinutes, &kept, rule);
        desk.log().restore(kept.trades());
        desk.rebuild({bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(stop)});
        for (std::size_t i = stop; i < bars.size(); ++i)
            desk.onBar(bars[i]);
        ASSERT_EQ(kept.trades(), uninterrupted.trades());
    }
    EXPECT_GT(restarts, 5u);
}
