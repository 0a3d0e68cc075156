#pragma once
// What the admin listener answers, decided without a socket: /metrics (the Prometheus text
// format) and /health (one line for a load balancer or a person), GET and HEAD; every other
// request gets checkRequest's answer, as on the public listener. It listens apart from the
// public listener, so that no cache in front of the service can hand these out.

#include "http/http.h"
#include "http/metrics.h"

#include <chrono>
#include <functional>
#include <string_view>

namespace zentravo::service {

inline constexpr std::string_view kMetricsPath = "/metrics";
inline constexpr std::string_view kHealthPath = "/health";
// The builder looks for work at least every second; this long without a look, it is wedged
// and the message no longer follows the prices.
inline constexpr std::chrono::seconds kBuilderStallAfter{10};

// 200 "ok" while serving a fresh feed (instruments stale alone are named, "ok; stale:
// EURUSD, Apple", since one origin that stops answering for a quiet instrument would take
// every other one down with it); 503 with the reason while not ready, while the builder is
// wedged ("stale: ..."), or while the feed is dead.
HttpResponse healthAnswer(const MetricsSnapshot& snapshot);

// `snapshot` is called for the answers that need it.
HttpResponse handleAdminRequest(const HttpRequest& request,
                                const std::function<MetricsSnapshot()>& snapshot);

} // namespace zentravo::service
