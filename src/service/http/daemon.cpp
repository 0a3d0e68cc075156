#include "http/daemon.h"

#include "http/library_request.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace zentravo::service {

MHD_Daemon* startDaemon(const ListenSocket& socket, const DaemonSetup& setup, std::string& error) {
    unsigned flags =
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG | setup.extraFlags;
    if (socket.ipv6()) flags |= MHD_USE_IPv6;
    // The library closes the socket it is given when it stops, and may or may not when it
    // fails to start: it gets a copy of its own, and this one closes either way.
    const int handedOver = ::fcntl(socket.fd(), F_DUPFD_CLOEXEC, 0);
    if (handedOver < 0) {
        error = "cannot start " + std::string(setup.name) + ": " + std::strerror(errno);
        return nullptr;
    }
    // The logger first, or the library logs the options before it on its own.
    std::vector<MHD_OptionItem> options{
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(setup.logger), setup.loggerContext},
        {MHD_OPTION_LISTEN_SOCKET, handedOver, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(setup.timeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, setup.connections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, setup.connectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryBytes, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&noteTarget), nullptr},
    };
    options.insert(options.end(), setup.extraOptions.begin(), setup.extraOptions.end());
    options.push_back({MHD_OPTION_END, 0, nullptr});
    MHD_Daemon* daemon =
        MHD_start_daemon(flags, socket.port(), nullptr, nullptr, setup.onRequest,
                         setup.requestContext, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!daemon)
        error =
            "cannot start " + std::string(setup.name) + " on port " + std::to_string(socket.port());
    return daemon;
}

} // namespace zentravo::service
