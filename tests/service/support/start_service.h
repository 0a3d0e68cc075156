#pragma once
// A serving run started as a test starts it: on the config's address, taken just before
// (the program takes its socket first of all, before anything it could not undo).

#include "serving/service.h"

#include <memory>
#include <string>
#include <vector>

namespace zentravo::service {

inline std::unique_ptr<Service> startService(const ServiceConfig& config,
                                             std::unique_ptr<PriceSource> source,
                                             std::string& error, TradeStore* store = nullptr,
                                             std::vector<Trade> kept = {},
                                             std::vector<BarEvent> keptBars = {}) {
    ListenSocket socket = ListenSocket::open(config.server.host, config.server.port, error);
    if (!socket) return nullptr;
    return Service::start(config, std::move(source), std::move(socket), error, store,
                          std::move(kept), std::move(keptBars));
}

} // namespace zentravo::service
