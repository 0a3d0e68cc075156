#include "http/admin.h"

#include "instruments.h"

#include <algorithm>
#include <cmath>

namespace zentravo::service {
namespace {

constexpr const char* kNotFound = "Not found\n";
constexpr const char* kNotAllowed = "Method not allowed\n";
constexpr const char* kTooLarge = "Request header fields too large\n";
constexpr const char* kBodyRefused = "A request here carries no body\n";

AdminResponse plain(int status, std::string body) {
    AdminResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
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

AdminResponse healthAnswer(const MetricsSnapshot& s) {
    if (s.fix && !s.fix->loggedOn)
        return plain(503, "not ready: FIX session down: " + s.fix->down + "\n");
    if (!s.ready) return plain(503, "not ready: no message yet\n");
    if (s.builderBeatAgeSeconds >= std::chrono::duration<double>(kBuilderStallAfter).count())
        return plain(503, "stale: the message builder has not run for " +
                              wholeSeconds(s.builderBeatAgeSeconds) + "\n");
    std::string catchingUp;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (s.catchingUp[i]) {
            catchingUp += catchingUp.empty() ? "" : ", ";
            catchingUp += feed::kInstruments[i].key;
        }
    if (s.feedDead && !catchingUp.empty() &&
        std::equal(s.stale.begin(), s.stale.end(), s.catchingUp.begin()))
        return plain(503,
                     "catching up: no bar newer than the history keeps yet (" + catchingUp + ")\n");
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
    return plain(200, "ok" + stale + "\n");
}

AdminResponse handleAdminRequest(const HttpRequest& request,
                                 const std::function<MetricsSnapshot()>& snapshot) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    AdminResponse r;
    if (request.headerBytes > kMaxHeaderBytes) {
        r = plain(431, kTooLarge);
    } else if (get && request.announcesBody) {
        r = plain(413, kBodyRefused);
    } else if (request.path != kMetricsPath && request.path != kHealthPath) {
        r = plain(404, kNotFound);
    } else if (!get) {
        r = plain(405, kNotAllowed);
        r.allow = kAllowedMethods;
    } else if (request.path == kHealthPath) {
        r = healthAnswer(snapshot());
    } else {
        r = plain(200, renderMetrics(snapshot()));
        r.contentType = kMetricsContentType;
    }
    r.close = request.announcesBody;
    return r;
}

} // namespace zentravo::service
