#pragma once
// The start of a libmicrohttpd daemon on a socket taken earlier, the same for both of the
// service's listeners: the flags, the copy of the socket the library takes over, and the
// options every listener sets (its logger first, the time-out, the connection caps, the
// per-connection memory, the request target's first look).

#include "http/http_server.h"

#include <microhttpd.h>

#include <chrono>
#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace zentravo::service {

struct DaemonSetup {
    std::string_view name; // "the server", "the admin listener": what the errors say
    void (*logger)(void* context, const char* format, va_list args) = nullptr;
    void* loggerContext = nullptr;
    MHD_AccessHandlerCallback onRequest = nullptr;
    void* requestContext = nullptr;
    std::chrono::seconds timeout{};
    unsigned connections = 0;
    unsigned connectionsPerAddress = 0;
    unsigned extraFlags = 0;                    // beyond the epoll thread, ITC and error log
    std::vector<MHD_OptionItem> extraOptions{}; // after the shared ones
};

// The running daemon; null, with the reason in `error`, when the library refuses to start.
MHD_Daemon* startDaemon(const ListenSocket& socket, const DaemonSetup& setup, std::string& error);

} // namespace zentravo::service
