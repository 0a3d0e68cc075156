#pragma once
// The track record page: every instrument's signal now, the record per instrument and
// overall against the break-even rate, a chart of the hit rate over time, and the newest
// trades. One HTML document with its styles and an SVG chart inside it, built with every
// message; it needs no script and loads nothing else.

#include "signals/record_view.h"

#include <string>
#include <string_view>

namespace zentravo::service {

// The chart's drawing sizes: one for wide screens, one for phones, each in its own units so
// that its texts stay legible when the browser scales it to the width at hand.
struct ChartSize {
    int width;
    int height;
};
inline constexpr ChartSize kWideChart{760, 300};
inline constexpr ChartSize kNarrowChart{380, 260};
// Screens up to this many CSS pixels wide get the narrow chart and a compact layout.
inline constexpr int kNarrowScreenPixels = 640;
// The chart's vertical range ignores the first few trades, whose intervals span nearly
// everything; the lines are clipped to it.
inline constexpr std::uint64_t kChartScaleFromTrades = 10;

// What follows the simulated market's marker at the top of a page made on its prices.
inline constexpr std::string_view kSimulatedPageNote =
    ": these signals and outcomes come from the service's simulated market, not from a real "
    "one.";

std::string recordPage(const RecordView& view, const RecordTerms& terms);

// What is served beside each message, both from the same view: the page and its JSON.
RecordBodies recordBodies(const RecordView& view, const RecordTerms& terms);

// The chart alone, an <svg> element.
std::string hitRateChart(const RecordView& view, const RecordTerms& terms, ChartSize size);

// `text` safe as HTML text and inside a quoted attribute value.
std::string escapeHtml(std::string_view text);

} // namespace zentravo::service
