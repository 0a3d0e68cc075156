#pragma once
// What the track record page and its JSON show, taken from the desk when a message is
// built: each instrument's signal as boards see it, its newest bar and its record, the
// record overall, how the hit rate developed and the newest trades.

#include "market/markets.h"
#include "market/source_kind.h"
#include "record/hit_rate_curve.h"
#include "record/terms.h"
#include "record/track_record.h"
#include "signals/criteria.h"
#include "signals/publication.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zentravo::service {

// Trades the page lists, newest first.
inline constexpr std::size_t kRecordPageTrades = 50;

struct InstrumentView {
    Criteria criteria; // as the message carries it: all off when stale
    bool stale = false;
    bool covered = true; // by the source; one it does not cover is not served
    // Known at run time not to be offered by the market the prices come from (a FIX venue's
    // reject): not covered either.
    bool notOffered = false;
    // Outside its trading hours, and when it opens (UTC seconds; none past the horizon).
    bool closed = false;
    std::optional<std::int64_t> opens;
    // Seconds since its newest bar came; none before its first in this run.
    std::optional<std::int64_t> barAge;
    Tally tally;
};

struct RecordView {
    std::int64_t builtAt = 0;        // UTC seconds
    std::int64_t newestBarClose = 0; // 0 before the first bar
    std::string source;              // "simulated", "replay", "stdin", "fix"
    // What its signals were given on; none while a tick feed's first tick has not told.
    std::optional<RecordKind> recordKind;
    // The times its prices span: the oldest signal or bar it holds to the newest bar's close
    // (0 before the first).
    std::int64_t spanFrom = 0;
    std::int64_t spanTo = 0;
    bool feedDead = false;
    bool allClosed = false;   // every instrument served is outside its hours
    std::int64_t hoursAt = 0; // the prices' time the hours were judged at
    int expiryMinutes = 0;
    std::int64_t entryDelaySeconds = 0;
    std::array<InstrumentView, kInstrumentCount> instruments{};
    Tally overall;
    std::vector<CurvePoint> curve;
    std::vector<Trade> newest; // up to kRecordPageTrades, newest first
};

// What the service sets about its record that the desk does not know.
struct RecordTerms {
    double payout = kDefaultPayout; // of a won trade, for the break-even rate
    bool simulatedPrices = false;   // the prices come from the simulated market
    // The terms are the history's own (kept with it), not only this run's.
    bool termsKept = false;
    // Trades of the record made under another expiry or entry delay (kept before the history
    // kept its terms), by timing.
    std::vector<TimingCount> otherTimings{};
    // The record's kind is only taken from the first start on it: some of its signals were
    // kept before signals named their source.
    bool kindGuessed = false;
};

// Whether a tally's 95 % interval lies wholly above the break-even rate of `payout`.
inline bool clearsBreakEven(const Tally& tally, double payout) {
    return tally.decided() > 0 && tally.interval().low > breakEvenRate(payout);
}

} // namespace zentravo::service
