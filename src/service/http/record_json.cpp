/*
 * Writes the track record as one line of JSON text by appending strings, with no JSON library.
 * recordJson goes from the record's terms through the instruments, the overall tally and the curve
 * to the newest trades, handing pieces to the small formatters above it. Text goes through
 * jsonString, which adds the quotes, while numbers, booleans and null are appended bare. Nothing
 * here keeps state, so the output depends only on the view and the terms.
 */
#include "http/record_json.h"

#include "feed/instruments.h"
#include "market/bar.h"
#include "market/source_kind.h"
#include "text/numbers.h"
#include "text/utc_time.h"

#include <cstdio>

namespace zentravo::service {
namespace {

// Rates with four decimals: a hundredth of a percent.
std::string rate(double fraction) {
    return fixedDecimals(fraction, 4);
}

std::string boolean(bool value) {
    return value ? "true" : "false";
}

std::string tallyJson(const Tally& t, double payout) {
    std::string out =
        "{\"signals\":" + std::to_string(t.signals) + ",\"won\":" + std::to_string(t.wins) +
        ",\"lost\":" + std::to_string(t.losses) + ",\"ties\":" + std::to_string(t.ties) +
        ",\"open\":" + std::to_string(t.open) + ",\"unsettled\":" + std::to_string(t.unsettled);
    // With no decided trade there is no rate to state. Both fields are then null rather than left
    // out, so a reader finds the same keys either way.
    if (t.decided() > 0) {
        const Interval ci = t.interval();
        out += ",\"hit_rate\":" + rate(t.hitRate()) + ",\"interval\":[" + rate(ci.low) + "," +
               rate(ci.high) + "]";
    } else {
        out += ",\"hit_rate\":null,\"interval\":null";
    }
    return out + ",\"clears_break_even\":" + boolean(clearsBreakEven(t, payout)) + "}";
}

std::string_view signalName(Signal s) {
    // None is answered here, so directionName is asked only about a signal that has a direction.
    return s == Signal::None ? "none" : directionName(s);
}

std::string_view trendName(Trend t) {
    return t == Trend::Up ? "up" : t == Trend::Down ? "down" : "none";
}

} // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fall under 0x20. The cast
        // keeps them large, so UTF-8 sequences pass through whole instead of being escaped byte by
        // byte.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f || c == '<' || c == '>' || c == '&') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string recordJson(const RecordView& view, const RecordTerms& terms) {
    // Missing values keep their key and become null; a newestBarClose or spanTo of 0 counts as
    // missing. An unset recordKind also compares unequal to Recorded, so recorded_prices is then
    // false.
    std::string out =
        "{\"built\":" + jsonString(formatSecond(view.builtAt)) + ",\"newest_bar\":" +
        (view.newestBarClose > 0 ? jsonString(formatSecond(view.newestBarClose))
                                 : std::string("null")) +
        ",\"source\":" + jsonString(view.source) + ",\"record_kind\":" +
        (view.recordKind ? jsonString(recordKindName(*view.recordKind)) : std::string("null")) +
        ",\"kind_guessed\":" + boolean(terms.kindGuessed) + ",\"span\":" +
        (view.spanTo > 0 ? "{\"from\":" + jsonString(formatSecond(view.spanFrom)) +
                               ",\"to\":" + jsonString(formatSecond(view.spanTo)) + "}"
                         : std::string("null")) +
        ",\"simulated_prices\":" + boolean(terms.simulatedPrices) +
        ",\"recorded_prices\":" + boolean(view.recordKind == RecordKind::Recorded) +
        ",\"feed_dead\":" + boolean(view.feedDead) +
        ",\"expiry_minutes\":" + std::to_string(view.expiryMinutes) +
        ",\"entry_delay_seconds\":" + std::to_string(view.entryDelaySeconds) +
        ",\"payout\":" + rate(terms.payout) +
        ",\"break_even\":" + rate(breakEvenRate(terms.payout)) +
        ",\"bar_seconds\":" + std::to_string(kBarSeconds) +
        ",\"terms_kept\":" + boolean(terms.termsKept) + ",\"other_terms\":[";
    // These expiries are in seconds, while expiry_minutes above is in minutes.
    for (std::size_t i = 0; i < terms.otherTimings.size(); ++i) {
        const TimingCount& t = terms.otherTimings[i];
        out += std::string(i > 0 ? "," : "") +
               "{\"expiry_seconds\":" + std::to_string(t.timing.expirySeconds) +
               ",\"entry_delay_seconds\":" + std::to_string(t.timing.entryDelaySeconds) +
               ",\"trades\":" + std::to_string(t.trades) + "}";
    }
    out += "],\"instruments\":[";
    // The index i joins two arrays: view.instruments must keep the order of feed::kInstruments, or
    // a key would get another instrument's state.
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const InstrumentView& v = view.instruments[i];
        const Criteria& c = v.criteria;
        if (i > 0) out += ',';
        out += "{\"key\":" + jsonString(feed::kInstruments[i].key) +
               ",\"name\":" + jsonString(feed::kInstruments[i].displayName) +
               ",\"signal\":" + jsonString(signalName(c.signal)) +
               ",\"trend\":" + jsonString(trendName(c.trend)) + ",\"criteria\":[";
        // The criteria are written without names, so their order is part of the format.
        const auto met = c.values().criteria;
        for (std::size_t k = 0; k < met.size(); ++k) {
            if (k > 0) out += ',';
            out += boolean(met[k]);
        }
        // An opening time is given only for a closed instrument whose opening is known. "offered"
        // is the view's notOffered turned round.
        out +=
            "],\"stale\":" + boolean(v.stale) + ",\"covered\":" + boolean(v.covered) +
            ",\"offered\":" + boolean(!v.notOffered) + ",\"closed\":" + boolean(v.closed) +
            ",\"opens\":" +
            (v.closed && v.opens ? jsonString(formatSecond(*v.opens)) : std::string("null")) +
            ",\"bar_age_seconds\":" + (v.barAge ? std::to_string(*v.barAge) : std::string("null")) +
            ",\"record\":" + tallyJson(v.tally, terms.payout) + "}";
    }
    out += "],\"overall\":" + tallyJson(view.overall, terms.payout) + ",\"curve\":[";
    for (std::size_t i = 0; i < view.curve.size(); ++i) {
        const CurvePoint& p = view.curve[i];
        // There is no null branch here as in tallyJson: a curve point is taken to have at least
        // one decided trade.
        const Interval ci = p.interval();
        if (i > 0) out += ',';
        out += "{\"time\":" + jsonString(formatSecond(p.time)) +
               ",\"won\":" + std::to_string(p.wins) + ",\"decided\":" + std::to_string(p.decided) +
               ",\"hit_rate\":" + rate(p.hitRate()) + ",\"interval\":[" + rate(ci.low) + "," +
               rate(ci.high) + "]}";
    }
    out += "],\"trades\":[";
    for (std::size_t i = 0; i < view.newest.size(); ++i) {
        const Trade& t = view.newest[i];
        // A tie has an exit price too; only open and unsettled trades go without one.
        const bool priced = t.outcome != Outcome::Open && t.outcome != Outcome::Unsettled;
        if (i > 0) out += ',';
        // An entry of 0 stands for no entry price, and the expiry is then withheld as well. Prices
        // go in unquoted, so formatPrice has to return a valid JSON number.
        out += "{\"id\":" + std::to_string(t.id) +
               ",\"instrument\":" + jsonString(feed::kInstruments[t.instrument].key) +
               ",\"signal_time\":" + jsonString(formatSecond(t.time)) +
               ",\"direction\":" + jsonString(directionName(t.direction)) +
               ",\"entry_delay_seconds\":" + std::to_string(t.entryDelay) + ",\"entry\":" +
               (t.entry != 0 ? formatPrice(t.instrument, t.entry) : std::string("null")) +
               ",\"expiry\":" +
               (t.entry != 0 ? jsonString(formatSecond(t.expiry)) : std::string("null")) +
               ",\"outcome\":" + jsonString(outcomeName(t.outcome)) +
               ",\"exit\":" + (priced ? formatPrice(t.instrument, t.exit) : std::string("null")) +
               "}";
    }
    return out + "]}\n";
}

} // namespace zentravo::service
