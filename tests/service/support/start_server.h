#pragma once
// The HTTP server started as a test starts it: on the config's address, taken just before
// (the program takes its socket first of all, before anything it could not undo).

#include "http/http_server.h"

#include <memory>
#include <string>

namespace zentravo::service {

inline std::unique_ptr<HttpServer> startServer(const ServerConfig& config,
                                               const Publisher& publisher, std::string& error) {
    ListenSocket socket = ListenSocket::open(config.host, config.port, error);
    if (!socket) return nullptr;
    return HttpServer::start(config, publisher, std::move(socket), error);
}

} // namespace zentravo::service
