/*
 * Reads a history file and reports the trades that pass a filter, as CSV or as a summary.
 * runHistory takes the lock, opens the file and gathers recordNotes about the record as a whole,
 * then calls historyCsv or historySummary. Remarks on the data's origin head the summary but go to
 * `err` beside the CSV, so the CSV stays plain rows. The filter applies to the rows, the tallies
 * and simulatedNote, while recordNotes describes the whole file.
 */
#include "commands/history.h"

#include "commands/program.h"
#include "feed/instruments.h"
#include "market/markets.h"
#include "market/source_kind.h"
#include "record/history_lock.h"
#include "text/utc_time.h"

#include <algorithm>
#include <array>

namespace zentravo::service {
namespace {} // namespace

// A condition that is not set lets every trade through, so a default filter takes the whole
// history.
bool HistoryFilter::matches(const Trade& trade) const {
    return (!since || trade.time >= *since) && (!instrument || trade.instrument == *instrument);
}

std::string historyCsv(const std::vector<Trade>& trades, const HistoryFilter& filter) {
    std::string out =
        "id,instrument,time,direction,entry,expiry,outcome,exit,source,entry_time,entry_delay\n";
    for (const Trade& t : trades) {
        if (!filter.matches(t)) continue;
        // An open or unsettled trade has no exit price, so that column is left empty. The commas
        // are written regardless: a trade that has not entered still gives two empty fields for
        // entry and expiry, and each row keeps the header's eleven columns.
        const bool priced = t.outcome != Outcome::Open && t.outcome != Outcome::Unsettled;
        // A signal whose trade has not entered (or never did) has no entry, expiry or entry
        // time yet.
        const bool entered = t.entry != 0;
        // Times to the second: a trade entered at a tick expires at that tick's second.
        out += std::to_string(t.id) + ',' + std::string(feed::kInstruments[t.instrument].key) +
               ',' + formatSecond(t.time) + ',' + std::string(directionName(t.direction)) + ',' +
               (entered ? recordPrice(t.entry) + ',' + formatSecond(t.expiry) : ",") + ',' +
               std::string(outcomeName(t.outcome)) + ',' + (priced ? recordPrice(t.exit) : "") +
               ',' + t.source + ',' + (t.entered != 0 ? formatSecond(t.entered) : "") + ',' +
               std::to_string(t.entryDelay) + '\n';
    }
    return out;
}

std::string simulatedNote(const std::vector<Trade>& trades, const HistoryFilter& filter) {
    std::size_t shown = 0, simulated = 0;
    for (const Trade& t : trades) {
        if (!filter.matches(t)) continue;
        ++shown;
        // A trade keeps its source as text, so the match is by the name in the source table.
        if (t.source == sourceKind(SourceKind::Simulated).name) ++simulated;
    }
    // An empty text means no simulated trade was shown; the callers test for that before they add
    // separators.
    if (simulated == 0) return {};
    const std::string these =
        simulated == shown
            ? (shown == 1 ? "this signal was" : "all these signals were")
            : std::to_string(simulated) + " of these " + std::to_string(shown) + " signals were";
    return std::string(kSimulatedMarker) + ": " + these +
           " given on the simulated market (a demonstration), not on real prices";
}

std::string historySummary(const std::vector<Trade>& trades, const HistoryFilter& filter) {
    std::array<Tally, kInstrumentCount> instruments{};
    Tally overall;
    std::int64_t first = 0, last = 0;
    for (const Trade& t : trades) {
        if (!filter.matches(t)) continue;
        // A zero signal count marks the first trade taken, whose time then sets both ends. This
        // works only while overall.add comes after both tests. The trades need not be in time
        // order.
        if (overall.signals == 0 || t.time < first) first = t.time;
        if (overall.signals == 0 || t.time > last) last = t.time;
        instruments[t.instrument].add(t.outcome);
        overall.add(t.outcome);
    }
    if (overall.signals == 0) return "No signals.\n";
    std::string out;
    // The note and its blank line must stay at the very start: runHistory works out from the
    // note's length where to insert its own lines.
    if (const std::string note = simulatedNote(trades, filter); !note.empty()) out = note + "\n\n";
    out += std::to_string(overall.signals) + (overall.signals == 1 ? " signal" : " signals") +
           " given from " + formatMinute(first) + " to " + formatMinute(last) + " (times UTC)\n\n";
    out += summaryHeader(OpenCounts::Shown);
    // An instrument without a signal under this filter gets no row, unlike in the backtest's
    // table.
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (instruments[i].signals > 0)
            out += summaryRow(feed::kInstruments[i].displayName, instruments[i], OpenCounts::Shown);
    out += summaryRow("Overall", overall, OpenCounts::Shown);
    out += "\nThe hit rate counts wins among wins and losses (a tie returns the stake); open and\n"
           "unsettled signals are not counted.\n";
    return out;
}

// Each note ends in a newline. runHistory counts on that when it cuts the last one off for `err`.
std::string recordNotes(const History& history) {
    std::string out;
    const std::vector<Trade>& trades = history.kept();
    if (history.recordKind() == RecordKind::Recorded) {
        std::string span;
        if (!trades.empty()) {
            // Both iterators are dereferenced below, so the list must not be empty. The search
            // makes no use of the order of the trades.
            const auto [first, last] =
                std::minmax_element(trades.begin(), trades.end(),
                                    [](const Trade& a, const Trade& b) { return a.time < b.time; });
            span =
                ", signals from " + formatMinute(first->time) + " to " + formatMinute(last->time);
        }
        out += std::string(kRecordedMarker) + ": a record of a recorded tick stream" + span +
               ", piped in after it happened, not of live prices\n";
    }
    if (history.kindGuessed() && history.recordKind())
        out += "The kind of this record (" + std::string(recordKindText(*history.recordKind())) +
               ") is taken from the first start on it: its oldest signals were kept before each "
               "signal named its source\n";
    if (history.terms())
        out += "Terms kept with this record: " + termsText(*history.terms()) + "\n";
    // Adds the counts up while listing them: timings with 3 and 4 trades give "7 trades" and both
    // entries, parted by "; ".
    if (!history.otherTimings().empty()) {
        std::size_t other = 0;
        std::string which;
        for (const TimingCount& t : history.otherTimings()) {
            other += t.trades;
            which += (which.empty() ? "" : "; ") + timingText(t.timing) + ": " +
                     std::to_string(t.trades);
        }
        out += "Mixed terms: " + std::to_string(other) + (other == 1 ? " trade" : " trades") +
               (history.terms() ? " made under other terms" : " of several terms") +
               ", kept before the history kept its terms (" + which + ")\n";
    }
    return out;
}

int runHistory(const HistoryConfig& config, std::string& out, std::string& err) {
    std::string error;
    // Without a service writing it, the file is read as it stands and nothing is made beside
    // it; the shared lock keeps a service from starting to write it meanwhile.
    HistoryLock lock;
    // The lock object lives until the function returns, so a lock that was taken covers the whole
    // read. When it is not taken the file is still read, under the other access mode.
    const bool stopped =
        HistoryLock::take(config.file, HistoryLock::Mode::Read, lock) == HistoryLock::Result::Taken;
    const auto history = History::open(
        config.file, stopped ? History::Access::ReadStopped : History::Access::Read, {}, error);
    if (!history) {
        err = error;
        return kExitBadInput;
    }
    const std::string notes = recordNotes(*history);
    if (config.summary) {
        out = historySummary(history->kept(), config.filter);
        if (!notes.empty()) {
            // After the simulated market's line, which leads when there is one.
            const std::string note = simulatedNote(history->kept(), config.filter);
            // Skips the note and the two newlines historySummary puts after it: a note of 100
            // characters puts the insertion at index 102. When no signal matches, the note is
            // empty and the notes go in front of "No signals.".
            const std::size_t at = note.empty() ? 0 : note.size() + 2;
            out.insert(at, notes + "\n");
        }
        return kExitSuccess;
    }
    out = historyCsv(history->kept(), config.filter);
    // The CSV's readers are programs: its rows name their source, and the notes go where a
    // person running the command sees them.
    err = simulatedNote(history->kept(), config.filter);
    // A non-empty text here does not mean failure, since the status is still success. The size is
    // at least 1 inside this test, so taking one off to drop the last newline cannot wrap around.
    if (!notes.empty()) err += (err.empty() ? "" : "\n") + notes.substr(0, notes.size() - 1);
    return kExitSuccess;
}

} // namespace zentravo::service
