#include "http/admin.h"

#include "instruments.h"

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

} // namespace

HttpResponse healthAnswer(const MetricsSnapshot& s) {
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

HttpResponse handleAdminRequest(const HttpRequest& request,
                                const std::function<MetricsSnapshot()>& snapshot) {
    if (auto refused = checkRequest(request, {kMetricsPath, kHealthPath}))
        return finished(request, std::move(*refused));
    if (request.path == kHealthPath) return finished(request, healthAnswer(snapshot()));
    return finished(request, made(200, kMetricsContentType, renderMetrics(snapshot())));
}

} // namespace zentravo::service
