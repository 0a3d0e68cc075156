#pragma once
// What zentravo-service tells whoever runs it: its exit statuses, one for each kind of
// failure a caller may tell apart. Its lines on standard error are text/log.h's.

namespace zentravo::service {

inline constexpr int kExitSuccess = 0;
// The address cannot be used, or the server does not start.
inline constexpr int kExitCannotServe = 1;
// The command line, a bar file or a history file cannot be used.
inline constexpr int kExitBadInput = 2;

} // namespace zentravo::service
