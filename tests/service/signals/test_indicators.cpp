/*
 * Checks streaming technical indicators against two sets of reference numbers, one from book
 * blocks and one from TA-Lib, and pins how they behave on flat prices and unusable parameters.
 * Input columns are fed to a fresh state through inChunks or series, and cols turns the results
 * into plain columns that are compared bar by bar, with NaN marking warm-up. The reference files
 * are parsed once, on first use, and shared, so a test that reads them asserts that their error is
 * empty first. The remaining tests need no files: they use generated or literal data, including
 * for the rolling window and rolling extreme.
 */
#include "reference_data.h"
#include "signals/indicators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace zentravo::service;

namespace {

using Series = std::vector<double>;
using Columns = std::vector<Series>;
using Options = std::vector<double>;

// Absolute difference, not relative, so it means the same for a price near 100 as for an
// oscillator near 0.
constexpr double kBookTolerance = 0.001;
// Wider than the book's because some of the expected TA-Lib numbers carry only two decimals, such
// as 90.42.
constexpr double kTaLibTolerance = 0.01;
// The arrival patterns the incremental forms must not notice; 0 is all at once.
constexpr std::size_t kChunkSizes[] = {0, 1, 2, 3, 4, 5, 7, 13, 100};

// A function-local static runs the lambda on the first call only, so later callers share one
// parsed copy and may keep pointers into it. A read failure is stored in the error field instead
// of being thrown, which leaves each test to assert on it.
const reference::BookFile& bookFile() {
    static const reference::BookFile file = [] {
        const reference::FileText text = reference::readFile("atoz.txt");
        if (!text.error.empty()) return reference::BookFile{{}, text.error};
        return reference::parseBook(text.text);
    }();
    return file;
}

const reference::DailySeries& dailySeries() {
    static const reference::DailySeries daily = [] {
        const reference::FileText text = reference::readFile("talib_daily_252.csv");
        // The initialisation is positional: five empty members, then the error. Adding or
        // reordering members of DailySeries shifts the text into the wrong place.
        if (!text.error.empty()) return reference::DailySeries{{}, {}, {}, {}, {}, text.error};
        return reference::parseDaily(text.text);
    }();
    return daily;
}

// A run of bars as three parallel series; read up to the shortest of the three.
struct HlcBars {
    // These are views, not copies: the vectors behind them must outlive the HlcBars.
    std::span<const double> high;
    std::span<const double> low;
    std::span<const double> close;

    // Only size() accounts for unequal lengths. The index operator checks nothing, so callers must
    // stay below size().
    std::size_t size() const { return std::min({high.size(), low.size(), close.size()}); }
    HlcBar operator[](std::size_t i) const { return {high[i], low[i], close[i]}; }
};

// Runs a state over a chunk of bars and returns its output for each, in order. A later chunk
// continues where this one ended.
template <class State> auto updateEach(State& state, std::span<const double> closes) {
    // The element type is whatever update returns, so one helper serves states that give a double
    // and states that give a struct of several values.
    std::vector<decltype(state.update(0.0))> out;
    out.reserve(closes.size());
    for (double close : closes)
        out.push_back(state.update(close));
    return out;
}
// The same loop for states that take a whole bar. The bar count is fixed up front from the
// shortest series, so no column is read past its end.
template <class State> auto updateEach(State& state, const HlcBars& bars) {
    std::vector<decltype(state.update(HlcBar{}))> out;
    const std::size_t n = bars.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.push_back(state.update(bars[i]));
    return out;
}

// A fresh state over a whole run of bars, as the reference values are given: out[i] is its
// value after bars 0..i.
template <class State> auto series(State state, std::span<const double> closes) {
    // The state was taken by value, so advancing it here leaves the caller's object as it was.
    return updateEach(state, closes);
}
template <class State> auto series(State state, const HlcBars& bars) {
    return updateEach(state, bars);
}

// Needs at least two columns, in the order high, low, close. The result views the columns of `in`,
// so `in` must stay alive and unresized while it is used.
HlcBars hlc(const Columns& in) {
    // DM, DX and ADX read no close, and their blocks give none; the low stands in.
    return {in[0], in[1], in.size() >= 3 ? std::span<const double>(in[2]) : in[1]};
}

HlcBars hlc(const reference::DailySeries& d) {
    return {d.high, d.low, d.close};
}

// Wraps a single-output result so that it compares like a multi-output one. It must stay a
// separate overload, because the template below cannot deduce a loop over an empty field list.
Columns cols(const Series& values) {
    return {values};
}

// Splits a vector of value structs into one column per member pointer. All pointers must have the
// same type, since they go through one braced list, and the column order is the argument order,
// which has to match the order of the expected outputs.
template <class Value, class... Fields>
Columns cols(const std::vector<Value>& values, Fields... fields) {
    Columns out;
    for (auto field : {fields...}) {
        Series column;
        for (const Value& v : values)
            column.push_back(v.*field);
        out.push_back(std::move(column));
    }
    return out;
}

// Feeds the inputs to a fresh state `chunk` bars at a time (0: all in one call).
template <class State> auto inChunks(State state, const Columns& in, std::size_t chunk) {
    // The lambda captures the state by reference, so each piece carries on from where the previous
    // one stopped. That continuity is what the chunk tests exercise.
    const auto piece = [&](std::size_t start, std::size_t len) {
        // Picks the input by what the state accepts: if update takes a plain double, only the
        // first column is read, otherwise the columns become bars. A price state must therefore be
        // given closes as its first column.
        if constexpr (requires { state.update(0.0); }) {
            return updateEach(state, std::span<const double>(in[0]).subspan(start, len));
        } else {
            // subspan does not check its range and the lengths come from column 0, so the other
            // columns must be at least that long. splitBlock asserts this for the book blocks.
            const HlcBars bars = hlc(in);
            return updateEach(state,
                              HlcBars{bars.high.subspan(start, len), bars.low.subspan(start, len),
                                      bars.close.subspan(start, len)});
        }
    };
    const std::size_t n = in[0].size();
    // Chunk 0 becomes one step covering all n bars. The lower bound of 1 keeps the step above zero
    // for empty input.
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(n, 1) : chunk;
    decltype(piece(0, 0)) all;
    for (std::size_t start = 0; start < n; start += step) {
        // The last piece may be short: 16 bars with chunk 7 go in as 7, 7 and 2.
        const auto part = piece(start, std::min(step, n - start));
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Gives NaN one fixed spelling, since the text that to_string produces for it can differ between
// platforms.
std::string describe(double v) {
    return std::isnan(v) ? "NaN" : std::to_string(v);
}

// Every output column has one value per input bar, NaN exactly on the first `dropped` bars,
// and the expected values after them.
void expectAligned(const Columns& got, const Columns& expected, std::size_t bars,
                   std::size_t dropped, double tolerance) {
    // A failed ASSERT leaves only this function, not the calling test, so the caller goes on to
    // its next block or chunk size.
    ASSERT_EQ(got.size(), expected.size()) << "output count";
    for (std::size_t j = 0; j < got.size(); ++j) {
        SCOPED_TRACE("output " + std::to_string(j));
        ASSERT_EQ(got[j].size(), bars) << "outputs must be aligned to the input";
        // Besides checking alignment, this keeps the index i - dropped inside the reference
        // column. With 16 bars and 4 dropped, the column must hold 12 values, and bar 4 is
        // compared with its element 0.
        ASSERT_EQ(expected[j].size() + dropped, bars) << "reference alignment";
        for (std::size_t i = 0; i < bars; ++i) {
            if (i < dropped) {
                EXPECT_TRUE(std::isnan(got[j][i]))
                    << "bar " << i << " is warm-up but holds " << got[j][i];
                continue;
            }
            const double want = expected[j][i - dropped];
            // The finiteness test makes a NaN after warm-up fail in its own right, and the message
            // then names it as NaN.
            EXPECT_TRUE(std::isfinite(got[j][i]) && std::abs(got[j][i] - want) <= tolerance)
                << "bar " << i << ": got " << describe(got[j][i]) << ", expected " << want;
        }
    }
}

// Stricter than a tolerance: a difference in the last bit fails, and so does 0.0 against -0.0. Two
// NaNs count as equal whatever their bits, because only the absence of a value matters there.
bool sameBits(const Columns& a, const Columns& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t j = 0; j < a.size(); ++j) {
        if (a[j].size() != b[j].size()) return false;
        for (std::size_t i = 0; i < a[j].size(); ++i) {
            const bool bothNan = std::isnan(a[j][i]) && std::isnan(b[j][i]);
            if (!bothNan && std::memcmp(&a[j][i], &b[j][i], sizeof(double)) != 0) return false;
        }
    }
    return true;
}

// Options are stored as doubles, so the conversion drops any fraction. at() throws when a block
// header has too few options, which fails the test instead of reading past the end.
int period(const Options& o, std::size_t i = 0) {
    return int(o.at(i));
}

// The header gives fast, slow and signal periods in that order. BookConstants does not go with
// arbitrary periods: the Parameters test expects 5, 35, 5 to be invalid with it, so a block with
// such periods would yield only NaN.
MacdOptions bookMacd(const Options& o) {
    return {period(o, 0), period(o, 1), period(o, 2), MacdAlphas::BookConstants, Seeding::Book};
}

// Held as a tuple so that std::apply can unpack it into cols. The order is the order of the output
// columns in the macd block.
constexpr auto kMacdFields =
    std::make_tuple(&MacdValue::macd, &MacdValue::signal, &MacdValue::histogram);

// One book block as the tests drive it: a fresh state fed the block's inputs `chunk` bars at
// a time (0: all at once).
struct BookCase {
    // Must equal the block's name in the book file, where splitBlock looks it up.
    const char* name;
    // How many leading series of the block are inputs; the series after them are expected outputs.
    std::size_t inputs;
    // Number of leading bars without a value, worked out from the block's options. It applies to
    // every output column of the block.
    std::function<std::size_t(const Options&)> dropped;
    // Builds a new state on each call, so runs with different chunk sizes cannot influence one
    // another.
    std::function<Columns(const Columns&, const Options&, std::size_t chunk)> run;
};

const std::vector<BookCase>& bookCases() {
    using DV = DirectionalValue;
    // The dropped counts follow from the windows. A window of n bars is first full at bar n - 1,
    // so period 5 drops 4 bars, and chained windows add up their n - 1 terms.
    static const std::vector<BookCase> cases = {
        {"sma", 1, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(SmaState(period(o)), in, c));
         }},
        {"ema", 1, [](const Options&) { return 0; },
         [](const Columns& in, const Options& o, std::size_t c) {
             // With Book seeding the average has a value from bar 0, hence nothing is dropped. The
             // TA-Lib cases below expect the same indicator to start at bar n - 1.
             return cols(inChunks(EmaState(period(o), Seeding::Book), in, c));
         }},
        {"wilders", 1, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(WilderState(period(o)), in, c));
         }},
        {"rsi", 1, [](const Options& o) { return period(o); },
         [](const Columns& in, const Options& o, std::size_t c) {
             // Drops n bars rather than n - 1, because n price changes need n + 1 prices: with
             // period 5 the first value is at bar 5.
             return cols(inChunks(RsiState(period(o)), in, c));
         }},
        {"macd", 1, [](const Options& o) { return period(o, 1) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             // All three columns start when the slow average does, at bar 25 for a slow period of
             // 26. The signal does not add its own warm-up here, unlike in the TA-Lib cases, where
             // it starts at bar 33.
             return std::apply(
                 [&](auto... f) { return cols(inChunks(MacdState(bookMacd(o)), in, c), f...); },
                 kMacdFields);
         }},
        {"stoch", 3,
         [](const Options& o) { return period(o, 0) + period(o, 1) + period(o, 2) - 3; },
         [](const Columns& in, const Options& o, std::size_t c) {
             // Three windows in a row: options 5, 3, 3 drop 4 + 2 + 2 = 8 bars. %K is held back to
             // the same bar as %D, as both columns share one dropped count.
             return cols(inChunks(StochasticState(period(o, 0), period(o, 1), period(o, 2)), in, c),
                         &StochasticValue::k, &StochasticValue::d);
         }},
        {"tr", 3, [](const Options&) { return 0; },
         [](const Columns& in, const Options&, std::size_t c) {
             // Book seeding gives bar 0 a true range although it has no previous close; TA-Lib
             // seeding leaves that bar NaN.
             return cols(inChunks(TrueRangeState(Seeding::Book), in, c));
         }},
        {"atr", 3, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(AtrState(period(o), Seeding::Book), in, c));
         }},
        {"dm", 2, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             // The dm, di, dx and adx rows all run the same DirectionalState and differ only in
             // the fields they take, so a change to that state can break all four.
             return cols(inChunks(DirectionalState(period(o), Seeding::Book), in, c), &DV::plusDm,
                         &DV::minusDm);
         }},
        {"di", 3, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(DirectionalState(period(o), Seeding::Book), in, c), &DV::plusDi,
                         &DV::minusDi);
         }},
        {"dx", 2, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(DirectionalState(period(o), Seeding::Book), in, c), &DV::dx);
         }},
        {"adx", 2, [](const Options& o) { return 2 * (period(o) - 1); },
         [](const Columns& in, const Options& o, std::size_t c) {
             // DX starts at bar n - 1 and averaging n of its values takes n - 1 bars more, so
             // period 5 drops 8.
             return cols(inChunks(DirectionalState(period(o), Seeding::Book), in, c), &DV::adx);
         }},
        {"bbands", 1, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             // Columns go lower, middle, upper. The second option is passed on as a double, not
             // through period(), so a fractional band width keeps its fraction.
             return cols(inChunks(BollingerState(period(o), o.at(1)), in, c),
                         &BollingerValue::lower, &BollingerValue::middle, &BollingerValue::upper);
         }},
        {"cci", 3, [](const Options& o) { return 2 * (period(o) - 1); },
         [](const Columns& in, const Options& o, std::size_t c) {
             // The book convention warms up twice, dropping 2 * (n - 1) bars, while the TA-Lib one
             // starts at bar n - 1. For period 11 that is bar 20 against bar 10.
             return cols(inChunks(CciState(period(o), Seeding::Book), in, c));
         }},
        {"willr", 3, [](const Options& o) { return period(o) - 1; },
         [](const Columns& in, const Options& o, std::size_t c) {
             return cols(inChunks(WilliamsRState(period(o)), in, c));
         }},
    };
    return cases;
}

// The block's inputs and outputs, checked for shape: one block of that name, all inputs of
// one length N, all outputs of one length M.
struct SplitBlock {
    // Points into the static book file, so it stays valid after splitBlock returns.
    const reference::Block* block = nullptr;
    Columns in, out;
};

// Returns its result through a reference because the ASSERT macros need a void function. Callers
// wrap the call in ASSERT_NO_FATAL_FAILURE, without which they would carry on with a half-filled
// split.
void splitBlock(const BookCase& c, SplitBlock& split) {
    const auto& blocks = bookFile().blocks;
    // Finding exactly one match makes the find_if result below safe to dereference, and keeps a
    // duplicate block from being silently ignored.
    ASSERT_EQ(std::count_if(blocks.begin(), blocks.end(),
                            [&](const reference::Block& b) { return b.name == c.name; }),
              1)
        << "atoz.txt must hold exactly one '" << c.name << "' block";
    const auto& block = *std::find_if(blocks.begin(), blocks.end(),
                                      [&](const auto& b) { return b.name == c.name; });
    split.block = &block;
    // Strictly greater, so at least one output column remains and callers can use out[0].
    ASSERT_GT(block.series.size(), c.inputs) << "block at line " << block.line;
    split.in.assign(block.series.begin(), block.series.begin() + long(c.inputs));
    split.out.assign(block.series.begin() + long(c.inputs), block.series.end());
    for (const Series& s : split.in)
        ASSERT_EQ(s.size(), split.in[0].size()) << "inputs of unequal length";
    for (const Series& s : split.out)
        ASSERT_EQ(s.size(), split.out[0].size()) << "outputs of unequal length";
}

} // namespace

TEST(ReferenceFiles, AreThere) {
    ASSERT_EQ(bookFile().error, "");
    ASSERT_EQ(dailySeries().error, "");
    // The TA-Lib cases address bar 251 as the last one, so the row count is part of their
    // contract.
    EXPECT_EQ(dailySeries().close.size(), 252u);
}

TEST(ReferenceFiles, MalformedLinesAreErrors) {
    struct Case {
        const char* name;
        const char* text;
        const char* error; // empty: must parse
    };
    // The well-formed case must stay first, because cases[0] is parsed again after the loop to
    // check its contents.
    const Case cases[] = {
        {"well-formed", "# c\nsma 5\n{1,2.,.5}\n\n{3}\n", ""},
        {"values-before-header", "{1,2}\n", "line 1"},
        {"empty-value", "sma 5\n{1,,2}\n", "line 2"},
        {"word", "sma 5\n{1,nan}\n", "line 2"},
        {"infinite", "sma 5\n{1,1e999}\n", "line 2"},
        {"unclosed", "sma 5\n{1,2\n", "line 2"},
        {"empty-series", "sma 5\n{}\n", "line 2"},
        {"trailing-garbage", "sma 5\n{1,2x}\n", "line 2"},
        {"bad-option", "sma five\n{1}\n", "line 1"},
        {"header-without-series", "sma 5\n{1}\nema 5\n", "line 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const reference::BookFile file = reference::parseBook(c.text);
        if (std::string(c.error).empty()) {
            EXPECT_EQ(file.error, "");
        } else {
            EXPECT_NE(file.error.find(c.error), std::string::npos) << file.error;
        }
    }
    const reference::BookFile good = reference::parseBook(cases[0].text);
    ASSERT_EQ(good.blocks.size(), 1u);
    EXPECT_EQ(good.blocks[0].options, Options{5});
    // Shows that "2." and ".5" are accepted as 2 and 0.5, and that each braced line becomes its
    // own series.
    EXPECT_EQ(good.blocks[0].series, (Columns{{1, 2, 0.5}, {3}}));

    // The first text is rejected for starting at bar 1, the second for having five fields instead
    // of six. The third is the valid counterpart of both.
    EXPECT_NE(reference::parseDaily("bar,open,high,low,close,volume\n1,1,1,1,1,1\n").error, "");
    EXPECT_NE(reference::parseDaily("bar,open,high,low,close,volume\n0,1,1,1,1\n").error, "");
    EXPECT_EQ(reference::parseDaily("bar,open,high,low,close,volume\n0,1,2,0.5,1,9\n").error, "");
}

TEST(BookValues, EveryBlockOfOurIndicators) {
    ASSERT_EQ(bookFile().error, "");
    for (const BookCase& c : bookCases()) {
        SCOPED_TRACE(c.name);
        SplitBlock split;
        ASSERT_NO_FATAL_FAILURE(splitBlock(c, split));
        const std::size_t bars = split.in[0].size();
        const std::size_t dropped = c.dropped(split.block->options);
        // Checked before the values so that a wrong dropped formula or a damaged block is reported
        // with its line in the file, not as a mismatch on many bars.
        ASSERT_EQ(split.out[0].size() + dropped, bars)
            << "M must equal N - dropped (block at line " << split.block->line << ")";
        expectAligned(c.run(split.in, split.block->options, 0), split.out, bars, dropped,
                      kBookTolerance);
    }
}

TEST(BookValues, IncrementalFormsIgnoreHowBarsArrive) {
    ASSERT_EQ(bookFile().error, "");
    for (const BookCase& c : bookCases()) {
        SCOPED_TRACE(c.name);
        SplitBlock split;
        ASSERT_NO_FATAL_FAILURE(splitBlock(c, split));
        const Options& o = split.block->options;
        // The run of all bars at once is the yardstick for the bitwise comparison below.
        const Columns whole = c.run(split.in, o, 0);
        const std::size_t bars = split.in[0].size();
        for (std::size_t chunk : kChunkSizes) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            const Columns got = c.run(split.in, o, chunk);
            // Both checks are needed: this one ties the values to the book, while the exact
            // comparison catches a chunk-dependent difference too small for the tolerance to show.
            expectAligned(got, split.out, bars, bars - split.out[0].size(), kBookTolerance);
            EXPECT_TRUE(sameBits(got, whole)) << "chunked run differs from one run of all bars";
        }
    }
}

namespace {

// One published TA-Lib value: the series it belongs to, the bar, and the first bar that
// series has a value on (every bar before it must be NaN, every bar from it a number).
struct TaLibCase {
    const char* name;
    std::size_t bar;
    // NaN means there is no published number, and the test then checks only where the values
    // begin.
    double expected;
    std::size_t firstBar;
    std::function<Series(const reference::DailySeries&)> series;
};

// Takes one field out of a multi-value series; cols gives exactly one column here, so element 0
// exists.
template <class Value> Series column(const std::vector<Value>& values, double Value::*field) {
    return cols(values, field)[0];
}

Series talibMacd(const reference::DailySeries& d, double MacdValue::*field) {
    return column(
        series(MacdState(MacdOptions{12, 26, 9, MacdAlphas::FromPeriods, Seeding::TaLib}), d.close),
        field);
}

Series talibDirectional(const reference::DailySeries& d, double DirectionalValue::*field) {
    return column(series(DirectionalState(14, Seeding::TaLib), hlc(d)), field);
}

Series talibBollinger(const reference::DailySeries& d, double BollingerValue::*field) {
    return column(series(BollingerState(20, 2.0), d.close), field);
}

Series talibStochastic(const reference::DailySeries& d, double StochasticValue::*field) {
    return column(series(StochasticState(5, 3, 3), hlc(d)), field);
}

const std::vector<TaLibCase>& talibCases() {
    using D = reference::DailySeries;
    // First bars follow from the periods. MACD 12, 26, 9 starts at 25 and its signal 8 bars later,
    // at 33; stochastic 5, 3, 3 starts at 4 + 2 + 2 = 8. Indicators that compare with the previous
    // bar lose bar 0, so ATR 14 starts at 14, and ADX 14 at 14 + 13 = 27.
    static const std::vector<TaLibCase> cases = {
        {"sma30", 29, 90.42, 29, [](const D& d) { return series(SmaState(30), d.close); }},
        {"ema10-first", 9, 93.22, 9,
         [](const D& d) { return series(EmaState(10, Seeding::TaLib), d.close); }},
        {"ema10-last", 251, 108.97, 9,
         [](const D& d) { return series(EmaState(10, Seeding::TaLib), d.close); }},
        {"rsi14-first", 14, 49.14, 14, [](const D& d) { return series(RsiState(14), d.close); }},
        {"rsi14-last", 251, 49.63, 14, [](const D& d) { return series(RsiState(14), d.close); }},
        {"macd", 33, -1.9738, 25, [](const D& d) { return talibMacd(d, &MacdValue::macd); }},
        {"macd-signal", 33, -2.7071, 33,
         [](const D& d) { return talibMacd(d, &MacdValue::signal); }},
        {"macd-histogram", 33, -1.9738 - -2.7071, 33,
         [](const D& d) { return talibMacd(d, &MacdValue::histogram); }},
        {"stoch-k", 8, 24.0128, 8,
         [](const D& d) { return talibStochastic(d, &StochasticValue::k); }},
        {"stoch-d", 8, 36.254, 8,
         [](const D& d) { return talibStochastic(d, &StochasticValue::d); }},
        {"tr-from-bar-1", 1, std::nan(""), 1,
         [](const D& d) { return series(TrueRangeState(Seeding::TaLib), hlc(d)); }},
        {"atr14-first", 14, 3.578, 14,
         [](const D& d) { return series(AtrState(14, Seeding::TaLib), hlc(d)); }},
        {"atr14-last", 251, 3.26, 14,
         [](const D& d) { return series(AtrState(14, Seeding::TaLib), hlc(d)); }},
        {"plus-di14", 14, 20.3781, 14,
         [](const D& d) { return talibDirectional(d, &DirectionalValue::plusDi); }},
        {"minus-di14", 14, 30.1684, 14,
         [](const D& d) { return talibDirectional(d, &DirectionalValue::minusDi); }},
        {"adx14-first", 27, 23.0000, 27,
         [](const D& d) { return talibDirectional(d, &DirectionalValue::adx); }},
        {"adx14-last", 251, 15.5260, 27,
         [](const D& d) { return talibDirectional(d, &DirectionalValue::adx); }},
        {"bbands-upper", 19, 98.0734, 19,
         [](const D& d) { return talibBollinger(d, &BollingerValue::upper); }},
        {"bbands-middle", 19, 92.8910, 19,
         [](const D& d) { return talibBollinger(d, &BollingerValue::middle); }},
        {"bbands-lower", 19, 87.7086, 19,
         [](const D& d) { return talibBollinger(d, &BollingerValue::lower); }},
        {"cci11-first", 10, 87.927, 10,
         [](const D& d) { return series(CciState(11, Seeding::TaLib), hlc(d)); }},
        {"cci11-last", 251, -169.65514, 10,
         [](const D& d) { return series(CciState(11, Seeding::TaLib), hlc(d)); }},
        {"willr14-first", 13, -90.1943, 13,
         [](const D& d) { return series(WilliamsRState(14), hlc(d)); }},
        {"willr14-last", 251, -59.1515, 13,
         [](const D& d) { return series(WilliamsRState(14), hlc(d)); }},
    };
    return cases;
}

} // namespace

TEST(TaLibValues, DailySeries) {
    const reference::DailySeries& daily = dailySeries();
    ASSERT_EQ(daily.error, "");
    for (const TaLibCase& c : talibCases()) {
        SCOPED_TRACE(c.name);
        const Series s = c.series(daily);
        ASSERT_EQ(s.size(), daily.close.size()) << "outputs must be aligned to the input";
        // Walks the whole series, not just the published bar, so a gap in the middle or a value
        // that comes too early also fails.
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (i < c.firstBar) {
                EXPECT_TRUE(std::isnan(s[i])) << "bar " << i << " holds " << s[i];
            } else {
                EXPECT_TRUE(std::isfinite(s[i])) << "bar " << i << " has no value";
            }
        }
        if (!std::isnan(c.expected)) {
            EXPECT_NEAR(s.at(c.bar), c.expected, kTaLibTolerance) << "bar " << c.bar;
        }
    }
}

// The TA-Lib seeding paths (late fast EMA, SMA seeds, skipped bar 0 and bar n-1) carry state
// across chunks too.
TEST(TaLibValues, IncrementalFormsIgnoreHowBarsArrive) {
    const reference::DailySeries& d = dailySeries();
    ASSERT_EQ(d.error, "");
    const Columns in = {d.high, d.low, d.close};
    // A separate single-column input, because price states read column 0, and in `in` that column
    // holds the highs.
    const Columns closes = {d.close};
    // Has to stay the same as the options in talibMacd for both TA-Lib tests to cover one
    // configuration.
    const MacdOptions talibMacdOptions{12, 26, 9, MacdAlphas::FromPeriods, Seeding::TaLib};
    using DV = DirectionalValue;
    for (std::size_t chunk : kChunkSizes) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // Each pair compares a chunked run with a single pass of a new state, bit for bit, so
        // state lost at a chunk boundary shows even when it barely changes the result.
        EXPECT_TRUE(sameBits(cols(inChunks(EmaState(10, Seeding::TaLib), closes, chunk)),
                             cols(series(EmaState(10, Seeding::TaLib), d.close))));
        EXPECT_TRUE(sameBits(cols(inChunks(MacdState(talibMacdOptions), closes, chunk),
                                  &MacdValue::macd, &MacdValue::signal, &MacdValue::histogram),
                             cols(series(MacdState(talibMacdOptions), d.close), &MacdValue::macd,
                                  &MacdValue::signal, &MacdValue::histogram)));
        EXPECT_TRUE(sameBits(cols(inChunks(AtrState(14, Seeding::TaLib), in, chunk)),
                             cols(series(AtrState(14, Seeding::TaLib), hlc(d)))));
        EXPECT_TRUE(sameBits(cols(inChunks(DirectionalState(14, Seeding::TaLib), in, chunk),
                                  &DV::plusDi, &DV::minusDi, &DV::dx, &DV::adx),
                             cols(series(DirectionalState(14, Seeding::TaLib), hlc(d)), &DV::plusDi,
                                  &DV::minusDi, &DV::dx, &DV::adx)));
        EXPECT_TRUE(sameBits(cols(inChunks(CciState(11, Seeding::TaLib), in, chunk)),
                             cols(series(CciState(11, Seeding::TaLib), hlc(d)))));
    }
}

// The two conventions differ only in warm-up: once both have values, DI agrees exactly and
// CCI everywhere.
TEST(Seeding, ConventionsAgreeAfterWarmUp) {
    const reference::DailySeries& d = dailySeries();
    ASSERT_EQ(d.error, "");
    const auto book = series(DirectionalState(14, Seeding::Book), hlc(d));
    const auto talib = series(DirectionalState(14, Seeding::TaLib), hlc(d));
    // Bar 13 is where the conventions part for period 14: Book already has a value, TA-Lib starts
    // one bar later.
    EXPECT_TRUE(std::isfinite(book[13].plusDi));
    EXPECT_TRUE(std::isnan(talib[13].plusDi));
    for (std::size_t i = 14; i < d.close.size(); ++i) {
        // Exact equality is intended. Any difference in the order of the arithmetic between the
        // two seedings would fail here.
        EXPECT_EQ(book[i].plusDi, talib[i].plusDi) << "bar " << i;
        EXPECT_EQ(book[i].minusDi, talib[i].minusDi) << "bar " << i;
    }
    const Series cciBook = series(CciState(11, Seeding::Book), hlc(d));
    const Series cciTalib = series(CciState(11, Seeding::TaLib), hlc(d));
    // Bar 19 is the last warm-up bar of the book convention for period 11, so the comparison
    // starts at 2 * (11 - 1) = 20, where TA-Lib has long had values.
    EXPECT_TRUE(std::isnan(cciBook[19]));
    for (std::size_t i = 20; i < d.close.size(); ++i)
        EXPECT_EQ(cciBook[i], cciTalib[i]) << "bar " << i;
}

// A market that does not move must read as neutral, not as NaN or as an extreme.
TEST(FlatMarket, GivesNeutralValues) {
    // With high, low and close all equal, ranges, price changes and deviations are zero, the
    // inputs for which ratio formulas would become 0 / 0. Sixty bars go well past the longest
    // warm-up here, ADX at bar 27.
    const Series flat(60, 1.085);
    const Columns in = {flat, flat, flat};
    const HlcBars bars = hlc(in);
    struct Case {
        const char* name;
        Series values;
        double neutral;
        std::size_t firstBar;
    };
    const Case cases[] = {
        {"rsi", series(RsiState(14), flat), kFlatRsi, 14},
        {"stoch-k", column(series(StochasticState(5, 3, 3), bars), &StochasticValue::k),
         kFlatStochastic, 8},
        {"stoch-d", column(series(StochasticState(5, 3, 3), bars), &StochasticValue::d),
         kFlatStochastic, 8},
        {"willr", series(WilliamsRState(14), bars), kFlatWilliamsR, 13},
        {"cci", series(CciState(20, Seeding::TaLib), bars), kFlatCci, 19},
        {"plus-di",
         column(series(DirectionalState(14, Seeding::Book), bars), &DirectionalValue::plusDi),
         kFlatDirectional, 13},
        {"dx", column(series(DirectionalState(14, Seeding::Book), bars), &DirectionalValue::dx),
         kFlatDirectional, 13},
        {"adx", column(series(DirectionalState(14, Seeding::TaLib), bars), &DirectionalValue::adx),
         kFlatDirectional, 27},
        {"atr", series(AtrState(14, Seeding::TaLib), bars), 0.0, 14},
        {"bbands-width",
         [&] {
             // NaN minus NaN stays NaN, so the width keeps the warm-up marks of the bands and
             // passes the same first-bar check as the other cases.
             Series width;
             for (const BollingerValue& v : series(BollingerState(20, 2.0), flat))
                 width.push_back(v.upper - v.lower);
             return width;
         }(),
         0.0, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.values.size(), flat.size());
        // Pins the exact start as well, so a state that reports the neutral value during warm-up
        // fails. firstBar must be at least 1 for this index.
        EXPECT_TRUE(std::isnan(c.values[c.firstBar - 1]));
        for (std::size_t i = c.firstBar; i < flat.size(); ++i)
            EXPECT_EQ(c.values[i], c.neutral) << "bar " << i;
    }
}

// A parameter that cannot work gives an invalid state and no values, never a crash.
TEST(Parameters, UnusableOnesGiveNoValues) {
    // Long enough that NaN cannot be mere warm-up: even the slow period of 35 would be filled at
    // bar 34 of these 36.
    const Series closes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18,
                           19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
    const Columns in = {closes, closes, closes};
    const HlcBars bars = hlc(in);
    struct Case {
        const char* name;
        bool valid;
        Series values;
    };
    // Each row asks a new state whether it is valid and runs another over the data. The
    // ema-alpha-0 row has no series, so only its flag is checked.
    const Case cases[] = {
        {"sma-0", SmaState(0).valid(), series(SmaState(0), closes)},
        {"ema-negative", EmaState(-3, Seeding::TaLib).valid(),
         series(EmaState(-3, Seeding::TaLib), closes)},
        {"ema-alpha-0", EmaState::fromAlpha(0, 1).valid(), {}},
        {"rsi-0", RsiState(0).valid(), series(RsiState(0), closes)},
        {"macd-fast-not-below-slow", MacdState({26, 12, 9}).valid(),
         column(series(MacdState({26, 12, 9}), closes), &MacdValue::macd)},
        {"macd-signal-0", MacdState({12, 26, 0}).valid(),
         column(series(MacdState({12, 26, 0}), closes), &MacdValue::macd)},
        {"macd-book-constants-other-periods",
         MacdState({5, 35, 5, MacdAlphas::BookConstants, Seeding::Book}).valid(),
         column(series(MacdState({5, 35, 5, MacdAlphas::BookConstants, Seeding::Book}), closes),
                &MacdValue::macd)},
        {"atr-0", AtrState(0, Seeding::Book).valid(), series(AtrState(0, Seeding::Book), bars)},
        {"directional-1", DirectionalState(1, Seeding::Book).valid(),
         column(series(DirectionalState(1, Seeding::Book), bars), &DirectionalValue::plusDi)},
        {"stoch-slowing-0", StochasticState(5, 0, 3).valid(),
         column(series(StochasticState(5, 0, 3), bars), &StochasticValue::k)},
        {"bbands-0", BollingerState(0, 2).valid(),
         column(series(BollingerState(0, 2), closes), &BollingerValue::middle)},
        {"cci-0", CciState(0, Seeding::TaLib).valid(), series(CciState(0, Seeding::TaLib), bars)},
        {"willr-negative", WilliamsRState(-1).valid(), series(WilliamsRState(-1), bars)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.valid);
        for (double v : c.values)
            EXPECT_TRUE(std::isnan(v));
    }
    // The counterpart to the rejected MACD options above: the book's own options must remain
    // valid.
    EXPECT_TRUE(MacdState(kBookMacd).valid());
}

// Bars given as three series of unequal length are read up to the shortest.
TEST(Parameters, UnequalSeriesAreReadToTheShortest) {
    // The close has three values against five for the others, so both indicators must return three
    // outputs.
    const Series high = {3, 4, 5, 6, 7}, low = {1, 2, 3, 4, 5}, close = {2, 3, 4};
    EXPECT_EQ(series(TrueRangeState(Seeding::Book), {high, low, close}).size(), 3u);
    EXPECT_EQ(series(WilliamsRState(2), {high, low, close}).size(), 3u);
}

// Expensive stocks move by cents: the window's deviation must not cancel away, and its sums
// must not drift over a long replay.
TEST(RollingWindow, StaysExactOverLongRunsAtHighPrices) {
    // A fixed seed makes the run repeatable with a given standard library.
    std::mt19937_64 random(7);
    std::normal_distribution<double> noise(0.0, 0.002);
    const int n = 20;
    RollingWindow window(n);
    Series recent;
    for (int i = 0; i < 300000; ++i) {
        // A squared price is near 16,000,000, where neighbouring doubles lie about 2e-9 apart,
        // while the variance is only around 0.000004. Subtracting the squared mean from the mean
        // square would lose too many digits for the 1e-9 tolerance below.
        const double x = 4000.0 + 0.5 * std::sin(i / 5000.0) + noise(random);
        window.push(x);
        recent.push_back(x);
    }
    // Leaves the last n values, the ones the window should still hold. Mean and variance are then
    // computed from scratch, free of 300,000 steps of accumulated rounding.
    recent.erase(recent.begin(), recent.end() - n);
    double mean = 0;
    for (double x : recent)
        mean += x / n;
    double variance = 0;
    for (double x : recent)
        variance += (x - mean) * (x - mean) / n;
    EXPECT_NEAR(window.mean(), mean, 1e-9);
    EXPECT_NEAR(window.populationDeviation(), std::sqrt(variance), 1e-9);
    // Confirms that the window really had some spread, so the comparison above was not between two
    // values near zero.
    EXPECT_GT(window.populationDeviation(), 0.001);
}

TEST(RollingExtreme, FollowsTheWindow) {
    // The repeated 4s and 3s check that when one of two equal extremes leaves the window, the
    // other still counts.
    const Series values = {5, 1, 4, 4, 2, 8, 3, 3, 0, 7};
    const int n = 3;
    RollingExtreme highest(n, RollingExtreme::Kind::Highest);
    RollingExtreme lowest(n, RollingExtreme::Kind::Lowest);
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("bar " + std::to_string(i));
        highest.push(values[i]);
        lowest.push(values[i]);
        // The guard avoids an unsigned underflow while fewer than n values exist. At bar 1 the
        // range is 5, 1; at bar 4 it starts at index 2 and holds 4, 4, 2.
        const auto from = values.begin() + long(i >= n - 1 ? i - (n - 1) : 0);
        const auto to = values.begin() + long(i) + 1;
        // Compared from bar 0 on, so value() must already give the extreme of a partly filled
        // window.
        EXPECT_EQ(highest.value(), *std::max_element(from, to));
        EXPECT_EQ(lowest.value(), *std::min_element(from, to));
        // The window counts as full from the n-th push, which is bar 2 here.
        EXPECT_EQ(highest.full(), i >= n - 1);
    }
}
