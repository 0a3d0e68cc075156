#include "http/admin.h"

#include "feed/instruments.h"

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

std::string wholeSeconds(double seconds) {
    return std::to_string(static_cast<long long>(std::floor(seconds))) + " s";
}

// "; 22 ticks came and were rejected meanwhile (22 ahead_of_clock)": the bars stopped
// because the ticks were refused, not because none came.
std::string rejectedNote(const MetricsSnapshot& s) {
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

} // namespace

HttpResponse healthAnswer(const MetricsSnapshot& s) {
    if (s.fix && !s.fix->loggedOn)
        return plain(503, std::string("not ready: ") +
                              (s.fix->logons == 0 ? "no price yet; " : "") +
                              "FIX session down: " + s.fix->down + "\n");
    if (!s.ready) return plain(503, "not ready: no message yet\n");
    if (s.builderBeatAgeSeconds >= std::chrono::duration<double>(kBuilderStallAfter).count())
        return plain(503, "stale: the message builder has not run for " +
                              wholeSeconds(s.builderBeatAgeSeconds) + "\n");
    // Stale instruments whose record tells nothing yet rather than a feed gone quiet: those
    // catching up on the bars a history keeps, and those a live feed has given no price of.
    std::string catchingUp, awaiting;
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
    if (s.feedDead)
        return plain(503, "dead: no new bar of any instrument for " +
                              wholeSeconds(*std::min_element(s.barAgeSeconds.begin(),
                                                             s.barAgeSeconds.end())) +
                              rejectedNote(s) + "\n");
    std::string stale;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (s.stale[i]) {
            stale += stale.empty() ? "; stale: " : ", ";
            stale += feed::kInstruments[i].key;
        }
    if (!catchingUp.empty()) stale += " (catching up: " + catchingUp + ")";
    if (!awaiting.empty()) stale += " (no price yet: " + awaiting + ")";
    return plain(200, "ok" + stale + "\n");
}

HttpResponse handleAdminRequest(const HttpRequest& request,
                                const std::function<MetricsSnapshot()>& snapshot) {
    if (auto refused = checkRequest(request, {kMetricsPath, kHealthPath}))
        return finished(request, std::move(*refused));
    if (request.path == kHealthPath) return finished(request, healthAnswer(snapshot()));
    return finished(request, made(200, kMetricsContentType, renderMetrics(snapshot())));
}

} // namespace zentravo::service
