#include "market/stale_view.h"

#include "feed/instruments.h"

#include <algorithm>

namespace zentravo::service {
namespace {

// Seconds up to two minutes, minutes up to two hours, then hours: whole numbers that still
// tell a short gap from a long one.
std::string duration(std::chrono::seconds quiet) {
    const auto s = quiet.count();
    if (s < 120) return std::to_string(s) + " s";
    if (s < 120 * 60) return std::to_string(s / 60) + " min";
    return std::to_string(s / 3600) + " h";
}

} // namespace

bool StaleView::anyStale() const {
    return std::find(stale.begin(), stale.end(), true) != stale.end();
}

bool StaleView::onlyCatchingUp() const {
    bool any = false;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (stale[i] && !catchingUp[i]) return false;
        any = any || catchingUp[i];
    }
    return any;
}

bool StaleView::onlyAwaitingPrice() const {
    bool any = false;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (stale[i] && !awaitingPrice[i]) return false;
        any = any || awaitingPrice[i];
    }
    return any;
}

std::string staleNote(const StaleView& view) {
    std::string note;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!view.stale[i] || !(view.hadBar[i] || view.awaitingPrice[i])) continue;
        note += note.empty() ? "No new bar: " : ", ";
        note += std::string(feed::kInstruments[i].displayName) + " for " + duration(view.quiet[i]);
    }
    return note.empty() ? note : note + ". ";
}

std::string notOfferedNote(const StaleView& view) {
    std::string note;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!view.notOffered[i]) continue;
        note += note.empty() ? "Not offered by the venue: " : ", ";
        note += feed::kInstruments[i].displayName;
    }
    return note.empty() ? note : note + ". ";
}

} // namespace zentravo::service
