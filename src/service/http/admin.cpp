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

} // namespace

AdminResponse healthAnswer(const MetricsSnapshot& s) {
    if (s.fix && !s.fix->loggedOn)
        return plain(503, "not ready: FIX session down: " + s.fix->down + "\n");
    if (!s.ready) return plain(503, "not ready: no message yet\n");
    if (s.builderBeatAgeSeconds >= std::chrono::duration<double>(kBuilderStallAfter).count())
        return plain(503, "stale: the message builder has not run for " +
                              wholeSeconds(s.builderBeatAgeSeconds) + "\n");
    if (s.feedDead)
        return plain(503, "dead: no new bar of any instrument for " +
                              wholeSeconds(*std::min_element(s.barAgeSeconds.begin(),
                                                             s.barAgeSeconds.end())) +
                              "\n");
    std::string stale;
    for (std::size_t i = 0; i < kInstrumentCount; ++i)
        if (s.stale[i]) {
            stale += stale.empty() ? "; stale: " : ", ";
            stale += feed::kInstruments[i].key;
        }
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
