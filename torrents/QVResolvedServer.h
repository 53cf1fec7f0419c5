#pragma once
// One copy of the companion program found on the network and resolved. Immutable;
// read on the main thread and by the manager's resolving workers under its lock.

#include "platform/bonjour/NetService.h"

#include <memory>

class QVResolvedServer {
public:
    explicit QVResolvedServer(std::shared_ptr<platform::NetService> service)
        : m_netService(std::move(service)) {}

    const std::shared_ptr<platform::NetService>& netService() const { return m_netService; }

private:
    std::shared_ptr<platform::NetService> m_netService;
};
