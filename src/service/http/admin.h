#pragma once
// What the admin listener answers, decided without a socket: /metrics (the Prometheus text
// format) and /health (one line for a load balancer or a person), GET and HEAD; anything
// else is answered as the public listener answers it. It listens apart from the public
// listener, so that no cache in front of the service can hand these out.

#include "http/http.h"
#include "http/metrics.h"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace zentravo::service {

inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kHealthPath = "/health";
// The builder looks for work at least every second; this long without a look, it is wedged
// and the message no longer follows the prices.
inline constexpr std::chrono::seconds kBuilderStallAfter{10};

struct AdminResponse {
    int status = 500;
    std::string body;
    const char* contentType = kMessageContentType;
    const char* allow = nullptr; // the Allow header of a 405
    bool close = false;          // a body follows the request: close the connection
};

// 200 "ok" while serving a fresh feed (instruments stale alone are named, "ok; stale:
// EURUSD, Apple", since one origin that stops answering for a quiet instrument would take
// every other one down with it); 503 with the reason while not ready, while the builder is
// wedged ("stale: ..."), or while the feed is dead.
AdminResponse healthAnswer(const MetricsSnapshot& snapshot);

// `snapshot` is called for the answers that need it.
AdminResponse handleAdminRequest(const HttpRequest& request,
                                 const std::function<MetricsSnapshot()>& snapshot);

} // namespace zentravo::service
