/*
 * Answers questions about a StaleView, applies trading hours to it and gathers the items for its
 * notices. applyHours clears flags and recomputes dead, so the staleness flags must be filled in
 * before it runs, and the queries and notes read the result after it.
 */
#include "market/stale_view.h"

#include "feed/notice.h"
#include "text/utc_time.h"

#include <algorithm>

namespace zentravo::service {

bool StaleView::anyStale() const {
    return std::find(stale.begin(), stale.end(), true) != stale.end();
}

// With no instrument served, `any` stays false and so does the answer.
bool StaleView::allClosed() const {
    bool any = false;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (uncovered[i]) continue;
        if (!closed[i]) return false;
        any = true;
    }
    return any;
}

// One stale instrument that is not catching up settles it; with none catching up the answer is
// false too.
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

void applyHours(StaleView& view, HoursCursor& hours, std::int64_t priceTime) {
    view.hoursAt = priceTime;
    // openAllStale stays true when no market is open, so it counts only together with anyOpen: a
    // night with all markets closed is not a dead feed.
    bool anyServed = false, anyOpen = false, openAllStale = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        const MarketState state = hours.at(i, priceTime);
        // Set for uncovered instruments as well, before they are skipped; closedNote and allClosed
        // therefore test uncovered themselves.
        view.closed[i] = !state.open;
        view.opens[i] = state.open ? std::nullopt : state.until;
        if (view.uncovered[i]) continue;
        anyServed = true;
        if (view.closed[i]) {
            // A closed market gives no price: none is awaited, nothing is caught up on.
            view.stale[i] = false;
            view.catchingUp[i] = false;
            view.awaitingPrice[i] = false;
            continue;
        }
        anyOpen = true;
        openAllStale = openAllStale && view.stale[i];
    }
    // With nothing served, dead keeps the value it came with.
    if (anyServed) view.dead = anyOpen && openAllStale;
}

std::string staleNote(const StaleView& view) {
    std::vector<feed::StaleItem> items;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (view.stale[i] && (view.hadBar[i] || view.awaitingPrice[i]))
            items.push_back({i, view.quiet[i].count()});
    return feed::staleNotice(items);
}

std::string closedNote(const StaleView& view) {
    std::vector<feed::ClosedItem> items;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (view.closed[i] && !view.uncovered[i])
            items.push_back({i, view.opens[i] ? formatUpcoming(*view.opens[i], view.hoursAt)
                                              : std::string(kOpensPastHorizon)});
    return feed::closedNotice(items);
}

std::string notOfferedNote(const StaleView& view) {
    std::vector<std::size_t> items;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (view.notOffered[i]) items.push_back(i);
    return feed::notOfferedNotice(items);
}

} // namespace zentravo::service
