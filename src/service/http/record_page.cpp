/*
 * Builds the track record page as one HTML string, chart included. recordPage appends the document
 * from top to bottom: notes on the prices and terms, the summary, the chart, then the tables of
 * signals, record and newest trades. Small helpers turn times, tallies and criteria into text or
 * table cells, and cell escapes what it is given, so its callers pass plain text. hitRateChart
 * draws the SVG and is called once per screen size, with the styles choosing which one shows.
 * recordBodies pairs the page with the JSON made from the same view and terms.
 */
#include "http/record_page.h"

#include "feed/instruments.h"
#include "http/record_json.h"
#include "market/bar.h"
#include "market/source_kind.h"
#include "market/stale_view.h"
#include "market/tick.h"
#include "text/numbers.h"
#include "text/utc_time.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {
namespace {

// The page's styles, whole: the security policy lets no style in from elsewhere.
constexpr std::string_view kStyle = R"css(
:root{color-scheme:light;--ink:#1b1f24;--muted:#5b6470;--line:#d5dae0;--band:#bcd3f0;
--rate:#1f5fa8;--even:#b3261e;--good:#1e6b34;--warn:#8a4b00}
*{box-sizing:border-box}
body{margin:0 auto;max-width:1100px;padding:16px;font:15px/1.45 "DejaVu Sans",system-ui,sans-serif;
color:var(--ink);background:#fff}
h1{font-size:1.6em;margin:.2em 0 .3em}
h2{font-size:1.2em;margin:1.4em 0 .5em;border-bottom:1px solid var(--line);padding-bottom:.2em}
.simulated{margin:0 0 12px;padding:10px 14px;background:#fff3c4;border:2px solid #c99a00;
font-weight:bold;letter-spacing:.02em}
.meta{color:var(--muted);margin:.3em 0}
.summary{display:flex;flex-wrap:wrap;gap:10px 28px;align-items:baseline;margin:12px 0;
padding:12px 14px;border:1px solid var(--line);border-radius:6px;background:#f6f8fa}
.summary .big{font-size:2em;font-weight:bold}
.verdict{flex-basis:100%;margin:0}
.clears{color:var(--good);font-weight:bold}
.unproven{color:var(--warn);font-weight:bold}
.scroll{overflow-x:auto;-webkit-overflow-scrolling:touch}
table{border-collapse:collapse;width:100%;font-variant-numeric:tabular-nums}
th,td{padding:4px 8px;border-bottom:1px solid var(--line);text-align:right;white-space:nowrap}
th:first-child,td:first-child{text-align:left}
th{background:#eef1f4;font-weight:600}
tr.overall td{font-weight:bold;border-top:2px solid var(--ink)}
.stale{color:var(--even);font-weight:bold}
.call{color:var(--good);font-weight:bold}
.put{color:var(--even);font-weight:bold}
.win{color:var(--good)}.loss{color:var(--even)}
figure{margin:0}
svg{display:block;width:100%;height:auto}
.legend{color:var(--muted);font-size:.9em;margin:.4em 0 0}
.swatch{display:inline-block;width:1.6em;height:.7em;vertical-align:middle;margin:0 .3em 0 .8em}
.narrow{display:none}
)css";
// ... and on a narrow screen, inside a media query for up to kNarrowScreenPixels.
constexpr std::string_view kNarrowStyle =
    R"css(body{padding:10px;font-size:13px}.wide{display:none}.narrow{display:block}
th,td{padding:3px 5px}.summary .big{font-size:1.6em}}
)css";

// Coordinates with one decimal.
std::string fixed1(double value) {
    return fixedDecimals(value, 1);
}

// "2026-12-15 14:05:07"
std::string dateTime(std::int64_t time) {
    // Relies on the layout of formatSecond: character 10 separates date and time, and exactly one
    // character follows the seconds, which is dropped.
    std::string text = formatSecond(time);
    text[10] = ' ';
    text.pop_back();
    return text;
}

// "12-15 14:05", for the chart's axis.
std::string shortDateTime(std::int64_t time) {
    // Skips the year and its dash, five characters, and keeps eleven, which cuts off the seconds.
    return dateTime(time).substr(5, 11);
}

// "12 s", "4 min", "3 h"
std::string age(std::int64_t seconds) {
    // A unit is kept until two of the next one are full, and division rounds down: 119 gives "119
    // s", 120 gives "2 min", 7199 gives "119 min" and 7200 gives "2 h".
    if (seconds < 120) return std::to_string(seconds) + " s";
    if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min";
    if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " d";
}

// The text is escaped here, so it must not be escaped before. The class name is not escaped and
// has to be a fixed word from this code; an empty one leaves the attribute out.
std::string cell(std::string_view text, std::string_view cls = {}) {
    std::string out = "<td";
    if (!cls.empty()) out += " class=\"" + std::string(cls) + "\"";
    return out + ">" + escapeHtml(text) + "</td>";
}

// The record's columns, in the words and forms of the history summary.
constexpr std::string_view kRecordHead =
    "<tr><th>Instrument</th><th>Signals</th><th>Wins</th><th>Losses</th><th>Ties</th>"
    "<th>Open</th><th>Unsettled</th><th>Hit rate</th><th>95% interval</th>"
    "<th>Against break-even</th></tr>";

// Serves the instruments and the overall line alike, so their columns cannot drift apart. The flag
// changes only the row's class.
std::string recordRow(std::string_view key, std::string_view name, const Tally& t, double payout,
                      bool overall) {
    const bool decided = t.decided() > 0;
    // The interval and the comparison are worked out even with no decided trade, but the cells
    // below use them only when decided is true.
    const Interval ci = t.interval();
    const bool clears = clearsBreakEven(t, payout);
    std::string out =
        "<tr data-key=\"" + escapeHtml(key) + "\"" + (overall ? " class=\"overall\"" : "") + ">";
    out += cell(name);
    // These counts follow the columns from Signals to Unsettled in kRecordHead; a change of order
    // has to be made in both places.
    for (std::uint64_t n : {t.signals, t.wins, t.losses, t.ties, t.open, t.unsettled})
        out += cell(std::to_string(n));
    out += cell(decided ? percent(t.hitRate()) : "-");
    out += cell(decided ? percent(ci.low) + " - " + percent(ci.high) : "-");
    // A record with no decided trade gets a neutral cell of its own, so that it does not read as
    // one that failed to clear break-even.
    out += !decided ? cell("no decided trade")
           : clears ? cell("clears it", "clears")
                    : cell("does not clear it", "unproven");
    return out + "</tr>";
}

// Judges by the interval, not by the hit rate itself. With break-even at 54%, an interval of 55%
// to 60% shows an edge, 45% to 50% shows a loss, and 52% to 58% shows neither, although its middle
// lies above. A bound exactly on break-even counts as including it.
std::string verdict(const Tally& t, double payout) {
    const std::string even = percent(breakEvenRate(payout));
    if (t.decided() == 0) return "<p class=\"verdict\">No decided trade yet.</p>";
    const Interval ci = t.interval();
    if (ci.low > breakEvenRate(payout))
        return "<p class=\"verdict clears\">The whole 95% interval lies above break-even (" + even +
               "): the rules show an edge at this payout.</p>";
    if (ci.high < breakEvenRate(payout))
        return "<p class=\"verdict unproven\">The whole 95% interval lies below break-even (" +
               even + "): at this payout the rules lose money.</p>";
    return "<p class=\"verdict unproven\">The 95% interval includes break-even (" + even +
           "): the record does not clear it, so no edge is shown.</p>";
}

// Gives the cells for the Signal, Trend and C1 to C5 columns of the signals table, in that order,
// so the header there and the criteria here have to match.
std::string signalCells(const Criteria& c) {
    std::string out;
    if (c.signal == Signal::Call)
        out += cell("CALL", "call");
    else if (c.signal == Signal::Put)
        out += cell("PUT", "put");
    else
        out += cell("-");
    out += cell(c.trend == Trend::Up ? "up" : c.trend == Trend::Down ? "down" : "-");
    for (bool met : c.values().criteria)
        out += cell(met ? "\xe2\x9c\x93" : "\xc2\xb7"); // check mark, middle dot
    return out;
}

} // namespace

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once, so the ampersands written here are not escaped again.
    // Escaping the same text a second time would make the entities themselves visible on the page.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // The cast keeps UTF-8 bytes from 0x80 up out of the test where char is signed; without it
        // the check mark in the signals table would turn into spaces. Tabs and line breaks do
        // become spaces.
        default:
            // Control characters have no place in the page's texts.
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    return out;
}

// Later SVG elements cover earlier ones, so the order of drawing matters: grid, interval band, hit
// rate line, break-even line, frame and axis texts. The lambdas x and y turn a time and a rate
// into drawing units inside the margins.
std::string hitRateChart(const RecordView& view, const RecordTerms& terms, ChartSize size) {
    // The left margin holds the percent labels, the bottom one a row of times and the caption.
    constexpr double kLeft = 46, kRight = 14, kTop = 14, kBottom = 42;
    const double w = size.width, h = size.height;
    const double plotW = w - kLeft - kRight, plotH = h - kTop - kBottom;
    const double even = breakEvenRate(terms.payout);
    const auto& points = view.curve;
    // The page holds two charts, and ids must be unique within a document. With the width in the
    // id, each chart finds its own title and clip path.
    const std::string id = "plot" + std::to_string(size.width);

    // The vertical range: break-even and the curve with its band, past its first trades.
    double low = even, high = even;
    // Points with too few decided trades do not stretch the range, unless the whole curve is that
    // short. If the last point has 200 decided trades, only points from 10 on count; if it has 6,
    // all of them do. This takes the last point to have the highest count.
    for (const CurvePoint& p : points) {
        if (p.decided < kChartScaleFromTrades && points.back().decided >= kChartScaleFromTrades)
            continue;
        const Interval ci = p.interval();
        low = std::min(low, ci.low);
        high = std::max(high, ci.high);
    }
    // Widens the range to whole tenths: 0.47 to 0.63 becomes 0.4 to 0.7. The tiny 1e-9 pushes a
    // bound that lies on a tenth out to the next, so a lone break-even of 0.5 gives 0.4 to 0.6.
    // Without it high and low could be equal, and y would divide by zero.
    low = std::max(0.0, std::floor(low * 10 - 1e-9) / 10);
    high = std::min(1.0, std::ceil(high * 10 + 1e-9) / 10);
    const std::int64_t t0 = points.empty() ? view.builtAt : points.front().time;
    std::int64_t t1 = points.empty() ? view.builtAt : points.back().time;
    // A single point, or several within one second, would leave a span of zero for x to divide by.
    // One bar's length is used instead, and the right-hand label then shows that later time.
    if (t1 <= t0) t1 = t0 + kBarSeconds;
    const auto x = [&](std::int64_t t) {
        return kLeft + plotW * static_cast<double>(t - t0) / static_cast<double>(t1 - t0);
    };
    // SVG counts y downwards, so high lands on the top edge and low on the bottom one. At height
    // 300 the plot is 244 units high, and with a range of 0.4 to 0.7 a rate of 0.55 lands at 14 +
    // 122 = 136.
    const auto y = [&](double rate) { return kTop + plotH * (high - rate) / (high - low); };
    const auto xy = [&](std::int64_t t, double rate) {
        return fixed1(x(t)) + "," + fixed1(y(rate));
    };

    const int fontSize = size.width < kWideChart.width ? 12 : 13;
    std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                      std::to_string(size.width) + " " + std::to_string(size.height) +
                      "\" role=\"img\" aria-labelledby=\"" + id +
                      "-title\" font-family=\"DejaVu "
                      "Sans,sans-serif\" font-size=\"" +
                      std::to_string(fontSize) + "\">";
    // This id is the one aria-labelledby names above, so a screen reader announces the chart by
    // this title. Both must keep the same ending.
    out += "<title id=\"" + id + "-title\">Cumulative hit rate with its 95% interval and the " +
           "break-even rate of " + escapeHtml(percent(even)) + "</title>";
    // Early points left out of the range may lie above or below the plot. Clipping stops them from
    // being drawn across the margins and labels.
    out += "<defs><clipPath id=\"" + id + "\"><rect x=\"" + fixed1(kLeft) + "\" y=\"" +
           fixed1(kTop) + "\" width=\"" + fixed1(plotW) + "\" height=\"" + fixed1(plotH) +
           "\"/></clipPath></defs>";
    // The grid every 10 %, labelled.
    for (int tenth = static_cast<int>(std::lround(low * 10));
         tenth <= static_cast<int>(std::lround(high * 10)); ++tenth) {
        // Counting in whole tenths, rounded first, avoids a line lost or gained to floating-point
        // error. A range of 0.4 to 0.7 gives lines at 40, 50, 60 and 70%.
        const double yy = y(tenth / 10.0);
        out += "<line x1=\"" + fixed1(kLeft) + "\" x2=\"" + fixed1(w - kRight) + "\" y1=\"" +
               fixed1(yy) + "\" y2=\"" + fixed1(yy) + "\" stroke=\"#d5dae0\"/>";
        // The y of an SVG text is its baseline, so it is moved down a little to centre the label
        // on its line.
        out += "<text x=\"" + fixed1(kLeft - 6) + "\" y=\"" + fixed1(yy + 4) +
               "\" text-anchor=\"end\" fill=\"#5b6470\">" + std::to_string(tenth * 10) + "%</text>";
    }
    if (!points.empty()) {
        // The band is a single polygon: the upper bounds from left to right, then the lower bounds
        // back from right to left. Taking the lower bounds in forward order would make the outline
        // cross itself.
        std::string band;
        for (const CurvePoint& p : points)
            band += xy(p.time, p.interval().high) + " ";
        for (auto it = points.rbegin(); it != points.rend(); ++it)
            band += xy(it->time, it->interval().low) + " ";
        // There is at least one point in this branch, so there is a trailing space to remove.
        band.pop_back();
        // The clipped group opened here is closed after the hit rate line below, so the two pieces
        // have to stay together.
        out += "<g clip-path=\"url(#" + id + ")\"><polygon points=\"" + band +
               "\" fill=\"#bcd3f0\" stroke=\"none\"/>";
        std::string line;
        for (const CurvePoint& p : points)
            line += xy(p.time, p.hitRate()) + " ";
        line.pop_back();
        out += "<polyline points=\"" + line +
               "\" fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"2\" "
               "stroke-linejoin=\"round\"/></g>";
    }
    // Needs no clipping: the range was started from break-even and only widened.
    const double evenY = y(even);
    out += "<line x1=\"" + fixed1(kLeft) + "\" x2=\"" + fixed1(w - kRight) + "\" y1=\"" +
           fixed1(evenY) + "\" y2=\"" + fixed1(evenY) +
           "\" stroke=\"#b3261e\" stroke-width=\"2\" stroke-dasharray=\"7 4\"/>";
    out += "<text x=\"" + fixed1(w - kRight - 4) + "\" y=\"" + fixed1(evenY - 5) +
           "\" text-anchor=\"end\" fill=\"#b3261e\">break-even " + escapeHtml(percent(even)) +
           "</text>";
    // Drawn after the band and the lines, so that the frame stays visible over them.
    out += "<rect x=\"" + fixed1(kLeft) + "\" y=\"" + fixed1(kTop) + "\" width=\"" + fixed1(plotW) +
           "\" height=\"" + fixed1(plotH) + "\" fill=\"none\" stroke=\"#5b6470\"/>";
    // At height 300 the times sit at 276 and the caption at 294, both inside the bottom margin of
    // 42 units.
    const double labelY = h - kBottom + 18;
    if (points.empty()) {
        out += "<text x=\"" + fixed1(kLeft + plotW / 2) + "\" y=\"" + fixed1(kTop + plotH / 2) +
               "\" text-anchor=\"middle\" fill=\"#5b6470\">No decided trade yet</text>";
    } else {
        // Only the two ends of the axis are labelled. The left text starts at its edge and the
        // right one ends at its edge, so neither runs out of the drawing.
        out += "<text x=\"" + fixed1(kLeft) + "\" y=\"" + fixed1(labelY) + "\" fill=\"#5b6470\">" +
               escapeHtml(shortDateTime(t0)) + "</text>";
        out += "<text x=\"" + fixed1(w - kRight) + "\" y=\"" + fixed1(labelY) +
               "\" text-anchor=\"end\" fill=\"#5b6470\">" + escapeHtml(shortDateTime(t1)) +
               "</text>";
    }
    // The curve is cumulative, so its last point carries the total.
    out += "<text x=\"" + fixed1(kLeft + plotW / 2) + "\" y=\"" + fixed1(h - 6) +
           "\" text-anchor=\"middle\" fill=\"#5b6470\">settled (UTC), " +
           std::to_string(points.empty() ? 0 : points.back().decided) + " decided trades</text>";
    return out + "</svg>";
}

namespace {

// "1 min, entry 0 s after signal: 293 trades; 5 min, entry 15 s after signal: 4 trades"
std::string timingsText(const std::vector<TimingCount>& timings) {
    std::string out;
    for (const TimingCount& t : timings)
        out += (out.empty() ? "" : "; ") + timingText(t.timing) + ": " + std::to_string(t.trades) +
               (t.trades == 1 ? " trade" : " trades");
    return out;
}

// What the kind of record says about its prices, for the page's top.
std::string kindNote(const RecordView& view) {
    // Uses the same banner style as the simulated market's note; the id tells the two apart. The
    // span is left out when spanTo is 0.
    if (view.recordKind == RecordKind::Recorded)
        return "<p class=\"simulated\" id=\"recorded\">" +
               escapeHtml(std::string(kRecordedMarker) +
                          ": these signals and outcomes come from a recorded tick stream" +
                          (view.spanTo > 0 ? ", prices stamped from " + dateTime(view.spanFrom) +
                                                 " to " + dateTime(view.spanTo) + " UTC"
                                           : std::string()) +
                          ", piped in after they happened, not from a live market.") +
               "</p>";
    // The cast makes the limit print as whole seconds.
    if (view.recordKind == RecordKind::Live)
        return "<p class=\"meta\" id=\"live\">Live prices: every tick was stamped within " +
               std::to_string(static_cast<int>(kMaxLiveTickLagSeconds)) +
               " s of this service's clock when it came (a stream stamped further back is kept "
               "as a recorded one, never as live). That is all the stamps can show: a stream "
               "made up and stamped as it is sent looks the same.</p>";
    // Any other kind, or none at all, adds nothing to the page.
    return {};
}

} // namespace

std::string recordPage(const RecordView& view, const RecordTerms& terms) {
    const double even = breakEvenRate(terms.payout);
    // Plain text, escaped where it is appended. It has no full stop because the terms paragraph
    // goes on with "; it runs".
    const std::string entry =
        view.entryDelaySeconds > 0
            ? "A trade enters at the first price known " + std::to_string(view.entryDelaySeconds) +
                  " s after its signal (a board shows a signal up to one update period late)"
            : "A trade enters at the close of the bar that gave its signal";
    std::string out;
    // Saves repeated growth while the page is put together. It is no limit: a longer page simply
    // grows the string.
    out.reserve(64 * 1024);
    out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>Zentravo track record</title><style>";
    out += kStyle;
    // The brace opened here is closed by the last one in kNarrowStyle, so the two must be changed
    // together. The block has to follow kStyle, because among rules of equal weight the later one
    // wins.
    out += "@media (max-width:" + std::to_string(kNarrowScreenPixels) + "px){";
    out += kNarrowStyle;
    out += "</style></head><body>";
    if (terms.simulatedPrices)
        out += "<p class=\"simulated\" id=\"simulated\">" +
               escapeHtml(std::string(kSimulatedMarker) + std::string(kSimulatedPageNote)) + "</p>";
    out += kindNote(view);
    out += "<h1>Zentravo track record</h1>";
    out += "<p class=\"meta\">Every signal the service has given, its outcome, and the hit rate "
           "with its uncertainty. Built " +
           escapeHtml(dateTime(view.builtAt)) + " UTC from the <b>" + escapeHtml(view.source) +
           "</b> source" +
           (view.newestBarClose > 0
                ? "; newest bar closed " + escapeHtml(dateTime(view.newestBarClose)) + " UTC"
                : std::string("; no bar yet")) +
           ". All times UTC.</p>";
    out += "<p class=\"meta\" id=\"terms\">" +
           std::string(terms.termsKept ? "The terms kept with this record, under which every "
                                         "trade is made: "
                                       : "") +
           escapeHtml(entry) + "; it runs " + std::to_string(view.expiryMinutes) +
           " min from its entry. A win pays " + escapeHtml(fixedDecimals(terms.payout, 2)) +
           " of the stake, a loss loses it, a tie returns it: the rules break even at a hit "
           "rate of " +
           escapeHtml(percent(even)) + ". Signals come from " + std::to_string(kBarSeconds) +
           " s bars.</p>";
    if (!terms.otherTimings.empty()) {
        // Summed up front because the sentence opens with the total: timings with 293 and 4 trades
        // give "297 trades", followed by the separate counts.
        std::size_t other = 0;
        for (const TimingCount& t : terms.otherTimings)
            other += t.trades;
        out += "<p class=\"simulated\" id=\"mixed-terms\">" +
               escapeHtml(
                   "Mixed terms: " + std::to_string(other) + (other == 1 ? " trade" : " trades") +
                   " of this record, kept before the history kept its terms, ran under "
                   "others (" +
                   timingsText(terms.otherTimings) + "); the hit rate counts them with the rest.") +
               "</p>";
    }
    // The kind is read inside, so it must be set; a guess without a kind has nothing to name.
    if (terms.kindGuessed && view.recordKind)
        out +=
            "<p class=\"meta\" id=\"kind-guessed\">" +
            escapeHtml("The kind of this record (" + std::string(recordKindText(*view.recordKind)) +
                       ") is taken from the first start on it: its oldest signals were kept "
                       "before each signal named its source.") +
            "</p>";
    if (view.feedDead)
        out += "<p class=\"simulated\">No new prices: every instrument is stale.</p>";
    if (view.allClosed) {
        // Looks for the earliest opening among the instruments that have one. If none is known,
        // the sentence ends without a time.
        std::optional<std::int64_t> first;
        for (const InstrumentView& v : view.instruments)
            if (v.closed && v.opens && (!first || *v.opens < *first)) first = v.opens;
        out += "<p class=\"meta\" id=\"closed\">Every market is closed" +
               (first ? escapeHtml("; the first opens " + formatUpcoming(*first, view.hoursAt))
                      : std::string()) +
               ".</p>";
    }

    // The summary, its verdict and the last row of the record table all use this one tally, so
    // they agree.
    const Tally& all = view.overall;
    const Interval ci = all.interval();
    out += "<section class=\"summary\" id=\"overall\"><span><span class=\"big\" id=\"hit-rate\">" +
           std::string(all.decided() ? percent(all.hitRate()) : "-") +
           "</span> hit rate</span><span>95% interval <b id=\"interval\">" +
           (all.decided() ? percent(ci.low) + " - " + percent(ci.high) : std::string("-")) +
           "</b></span><span>break-even <b id=\"break-even\">" + escapeHtml(percent(even)) +
           "</b></span><span id=\"counts\"><b>" + std::to_string(all.signals) +
           "</b> signals, <b>" + std::to_string(all.wins) + "</b> won, <b>" +
           std::to_string(all.losses) + "</b> lost, <b>" + std::to_string(all.ties) +
           "</b> ties, <b>" + std::to_string(all.open) + "</b> open, <b>" +
           std::to_string(all.unsettled) + "</b> unsettled</span>" + verdict(all, terms.payout) +
           "</section>";

    // Both sizes go into the page, because without a script only the media query can choose
    // between them.
    out += "<h2>Hit rate over time</h2><figure><div class=\"wide\">" +
           hitRateChart(view, terms, kWideChart) + "</div><div class=\"narrow\">" +
           hitRateChart(view, terms, kNarrowChart) +
           "</div><figcaption class=\"legend\"><span class=\"swatch\" "
           "style=\"background:#1f5fa8;height:3px\"></span>hit rate of all decided trades so "
           "far<span class=\"swatch\" style=\"background:#bcd3f0\"></span>its 95% interval "
           "(Wilson)<span class=\"swatch\" style=\"border-top:2px dashed #b3261e;height:0\">"
           "</span>break-even</figcaption></figure>";

    out += "<h2>Signals now</h2><div class=\"scroll\"><table id=\"signals\"><tr>"
           "<th>Instrument</th><th>Signal</th><th>Trend</th><th>C1</th><th>C2</th><th>C3</th>"
           "<th>C4</th><th>C5</th><th>Newest bar</th><th>State</th></tr>";
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const InstrumentView& v = view.instruments[i];
        // The first state that applies is shown, so the order matters: an instrument that is both
        // closed and stale reads as closed, and one that is not covered says so whatever its bars
        // are like. A closed one without a known opening time gets kOpensPastHorizon.
        out +=
            "<tr data-key=\"" + escapeHtml(feed::kInstruments[i].key) + "\">" +
            cell(feed::kInstruments[i].displayName) + signalCells(v.criteria) +
            cell(v.barAge ? age(*v.barAge) + " ago" : "none yet") +
            (v.notOffered ? cell("not offered")
             : !v.covered ? cell("not covered")
             : v.closed ? cell("closed, opens " + (v.opens ? formatUpcoming(*v.opens, view.hoursAt)
                                                           : std::string(kOpensPastHorizon)))
             : v.stale  ? cell("STALE", "stale")
                        : cell("fresh")) +
            "</tr>";
    }
    out += "</table></div>";

    out += "<h2>Record</h2><div class=\"scroll\"><table id=\"record\">";
    out += kRecordHead;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        out += recordRow(feed::kInstruments[i].key, feed::kInstruments[i].displayName,
                         view.instruments[i].tally, terms.payout, false);
    out += recordRow("overall", "Overall", all, terms.payout, true);
    out += "</table></div><p class=\"meta\">The hit rate counts wins among wins and losses; "
           "open and unsettled signals are not counted.</p>";

    out += "<h2>Newest trades</h2><div class=\"scroll\"><table id=\"trades\"><tr>"
           "<th>Signal (UTC)</th><th>Instrument</th><th>Direction</th><th>Entry delay</th>"
           "<th>Entry</th><th>Expiry (UTC)</th><th>Exit</th><th>Outcome</th></tr>";
    for (const Trade& t : view.newest) {
        // The same rule as in recordJson, so that page and JSON show an exit for the same trades.
        const bool priced = t.outcome != Outcome::Open && t.outcome != Outcome::Unsettled;
        const std::string_view outcome = outcomeName(t.outcome);
        // Eight cells in the order of the header above, the number that the colspan of the empty
        // row also relies on. Without an entry price the expiry is a dash too.
        out += "<tr>" + cell(dateTime(t.time)) +
               cell(feed::kInstruments[t.instrument].displayName) +
               cell(directionName(t.direction), t.direction == Signal::Call ? "call" : "put") +
               cell(std::to_string(t.entryDelay) + " s") +
               cell(t.entry != 0 ? formatPrice(t.instrument, t.entry) : "-") +
               cell(t.entry != 0 ? dateTime(t.expiry) : "-") +
               cell(priced ? formatPrice(t.instrument, t.exit) : "-") +
               cell(outcome, t.outcome == Outcome::Win    ? "win"
                             : t.outcome == Outcome::Loss ? "loss"
                                                          : "") +
               "</tr>";
    }
    if (view.newest.empty()) out += "<tr><td colspan=\"8\">No trade yet.</td></tr>";
    out += "</table></div>";
    // The link is relative, so the JSON has to be served beside the page under this name.
    out += "<p class=\"meta\">The same data as JSON: <a href=\"" + std::string("record.json") +
           "\">record.json</a>. This page is rebuilt with every new bar.</p>";
    return out + "</body></html>\n";
}

RecordBodies recordBodies(const RecordView& view, const RecordTerms& terms) {
    // The order of the two has to match the members of RecordBodies.
    return {recordPage(view, terms), recordJson(view, terms)};
}

} // namespace zentravo::service
