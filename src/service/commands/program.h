#pragma once
// What zentravo-service tells whoever runs it: its exit statuses, one for each kind of
// failure a caller may tell apart, and its lines on standard error.

#include <cstdio>
#include <string>

namespace zentravo::service {

inline constexpr int kExitSuccess = 0;
// The address cannot be used, or the server does not start.
inline constexpr int kExitCannotServe = 1;
// The command line, a bar file or a history file cannot be used.
inline constexpr int kExitBadInput = 2;

// "zentravo-service: <line>" on standard error.
inline void reportLine(const std::string& line) {
    std::fprintf(stderr, "zentravo-service: %s\n", line.c_str());
}

} // namespace zentravo::service
