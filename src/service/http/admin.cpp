/*
 * Answers the admin listener's requests from a snapshot of the service's state. A request that
 * passes checkRequest causes one snapshot call, whose result is either rendered as metrics or
 * judged by healthAnswer. That function tries its failure conditions in a fixed order, returns 503
 * for the first that holds, and otherwise gives 200 with notes on stale and closed instruments.
 * The per-instrument arrays of the snapshot share the index of feed::kInstruments.
 */
#include "http/admin.h"

#include "feed/instruments.h"
#include "market/stale_view.h"
#include "text/utc_time.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {
namespace {

// Nothing here is for a cache to keep.
HttpResponse made(int status, const char* contentType, std::string body) {
    HttpResponse r;
    r.status = status;
    r.text = std::move(body);
    r.add("Content-Type", contentType);
    r.add("Cache-Control", kErrorCacheControl);
    return r;
}

HttpResponse plain(int status, std::string body) {
    return made(status, kMessageContentType, std::move(body));
}

// Rounds down, so 12.9 gives "12 s" and an age is not overstated.
std::string wholeSeconds(double seconds) {
    return std::to_string(static_cast<long long>(std::floor(seconds))) + " s";
}

// "; 22 ticks came and were rejected meanwhile (22 ahead_of_clock)": the bars stopped
// because the ticks were refused, not because none came.
std::string rejectedNote(const MetricsSnapshot& s) {
    // Counts are matched to labels by index. Counts of 20 and 2 give a total of 22 with both
    // reasons listed; zero counts are left out. With no rejections the result is empty, so the
    // caller can append it unconditionally.
    std::uint64_t all = 0;
    std::string reasons;
    for (std::size_t i = 0; i < kTickRejectionLabels.size(); ++i) {
        if (s.rejectedSinceBar[i] == 0) continue;
        all += s.rejectedSinceBar[i];
        reasons += (reasons.empty() ? "" : ", ") + std::to_string(s.rejectedSinceBar[i]) + " " +
                   std::string(kTickRejectionLabels[i]);
    }
    if (all == 0) return {};
    return "; " + std::to_string(all) + (all == 1 ? " tick came and was" : " ticks came and were") +
           " rejected meanwhile (" + reasons + ")";
}

// The instruments served and closed, grouped by when they open: "Apple, Dell until Mon 14:30
// UTC, Barclays until Mon 08:00 UTC", or "every market until Sun 22:00 UTC" when all are.
std::string closedText(const MetricsSnapshot& s) {
    // A vector searched in turn keeps the groups in the order in which their first instrument
    // appears in the table. Groups are keyed by the formatted text, so openings that format alike
    // end up together.
    std::vector<std::pair<std::string, std::string>> groups; // names, until
    bool all = true, any = false;
    std::optional<std::int64_t> first;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!s.covered[i]) continue;
        if (s.open[i]) {
            all = false;
            continue;
        }
        any = true;
        // The earliest known opening, used only when all covered markets are closed. Instruments
        // without a known opening don't affect it.
        if (s.opens[i] && (!first || *s.opens[i] < *first)) first = s.opens[i];
        const std::string until =
            s.opens[i] ? formatUpcoming(*s.opens[i], s.hoursAt) : std::string(kOpensPastHorizon);
        const auto group = std::find_if(groups.begin(), groups.end(),
                                        [&](const auto& g) { return g.second == until; });
        const std::string key(feed::kInstruments[i].key);
        if (group == groups.end())
            groups.emplace_back(key, until);
        else
            group->first += ", " + key;
    }
    // `all` is still true when no instrument is covered, so this test has to come before the next
    // one.
    if (!any) return {};
    if (all)
        return "every market until " +
               (first ? formatUpcoming(*first, s.hoursAt) : std::string(kOpensPastHorizon));
    std::string out;
    for (const auto& [names, until] : groups)
        out += (out.empty() ? "" : ", ") + names + " until " + until;
    return out;
}

// False when no instrument is covered, so healthAnswer then still reports a lost session.
bool everyServedClosed(const MetricsSnapshot& s) {
    bool any = false;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (!s.covered[i]) continue;
        if (s.open[i]) return false;
        any = true;
    }
    return any;
}

} // namespace

// The session test comes first, so a lost session is named even before the first message exists.
// Its exemption for closed markets needs `ready` as well, and without `fix` the test is skipped.
HttpResponse healthAnswer(const MetricsSnapshot& s) {
    // A session logged out while every market it serves is closed is closed, not down.
    if (s.fix && !s.fix->loggedOn && !(s.ready && everyServedClosed(s)))
        return plain(503, std::string("not ready: ") +
                              (s.fix->logons == 0 ? "no price yet; " : "") +
                              "FIX session down: " + s.fix->down + "\n");
    if (!s.ready) return plain(503, "not ready: no message yet\n");
    // Compared in fractional seconds, and a beat exactly kBuilderStallAfter old already counts as
    // stalled.
    if (s.builderBeatAgeSeconds >= std::chrono::duration<double>(kBuilderStallAfter).count())
        return plain(503, "stale: the message builder has not run for " +
                              wholeSeconds(s.builderBeatAgeSeconds) + "\n");
    // Stale instruments whose record tells nothing yet rather than a feed gone quiet: those
    // catching up on the bars a history keeps, and those a live feed has given no price of.
    std::string catchingUp, awaiting;
    // Stays true while each stale instrument is either catching up or awaiting a price. A single
    // one stale for another reason clears it, and a dead feed is then reported as dead, not as
    // waiting.
    bool onlyWaiting = true;
    for (std::size_t i = 0; i < kInstrumentCount; ++i) {
        if (s.catchingUp[i])
            catchingUp += (catchingUp.empty() ? "" : ", ") + std::string(feed::kInstruments[i].key);
        if (s.awaitingPrice[i])
            awaiting += (awaiting.empty() ? "" : ", ") + std::string(feed::kInstruments[i].key);
        onlyWaiting = onlyWaiting && (!s.stale[i] || s.catchingUp[i] || s.awaitingPrice[i]);
    }
    if (s.feedDead && onlyWaiting) {
        if (catchingUp.empty()) return plain(503, "not ready: no price yet\n");
        return plain(503, "catching up: no bar newer than the history keeps yet (" + catchingUp +
                              ")" + (awaiting.empty() ? "" : "; no price yet (" + awaiting + ")") +
                              "\n");
    }
    // The smallest age is that of the newest bar: ages of 900, 340.7 and 1200 give "340 s".
    if (s.feedDead)
        return plain(503, "dead: no new bar of any instrument for " +
                              wholeSeconds(*std::min_element(s.barAgeSeconds.begin(),
                                                             s.barAgeSeconds.end())) +
                              rejectedNote(s) + "\n");
    std::string stale;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (s.stale[i]) {
            // The first name opens the list and later ones only add a comma, as in "ok; stale: A,
            // B".
            stale += stale.empty() ? "; stale: " : ", ";
            stale += feed::kInstruments[i].key;
        }
    // While the feed is not dead, instruments that are waiting are only noted here and the status
    // stays 200.
    if (!catchingUp.empty()) stale += " (catching up: " + catchingUp + ")";
    if (!awaiting.empty()) stale += " (no price yet: " + awaiting + ")";
    const std::string closed = closedText(s);
    return plain(200, "ok" + stale + (closed.empty() ? "" : "; closed: " + closed) + "\n");
}

HttpResponse handleAdminRequest(const HttpRequest& request,
                                const std::function<MetricsSnapshot()>& snapshot) {
    if (auto refused = checkRequest(request, {kMetricsPath, kHealthPath}))
        return finished(request, std::move(*refused));
    // Only the two listed paths get past the check above, so whatever is not health is metrics. A
    // path added to that list needs its own branch here.
    if (request.path == kHealthPath) return finished(request, healthAnswer(snapshot()));
    return finished(request, made(200, kMetricsContentType, renderMetrics(snapshot())));
}

} // namespace zentravo::service
