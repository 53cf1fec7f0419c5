#pragma once
// One entry of the server's handler list: a match block that builds a request or declines,
// and an async process block that turns the request into a response. Immutable; the blocks
// run on the connections' queues.

#include "webserver/_WSInternalWebServerRequest.h"
#include "webserver/_WSInternalWebServerResponse.h"

#include <functional>
#include <memory>

using _WSInternalWebServerMatchBlock = _WSInternalWebServerRequestClass;
// Called once with the response, or with nothing (the connection then answers 500).
using _WSInternalWebServerCompletionBlock = std::function<void(_WSInternalWebServerResponsePtr response)>;
using _WSInternalWebServerProcessBlock =
    std::function<_WSInternalWebServerResponsePtr(const _WSInternalWebServerRequestPtr& request)>;
using _WSInternalWebServerAsyncProcessBlock = std::function<void(
    const _WSInternalWebServerRequestPtr& request, _WSInternalWebServerCompletionBlock completion)>;

class _WSInternalWebServerHandler {
public:
    _WSInternalWebServerHandler(_WSInternalWebServerMatchBlock matchBlock,
                                _WSInternalWebServerAsyncProcessBlock asyncProcessBlock)
        : m_matchBlock(std::move(matchBlock))
        , m_asyncProcessBlock(std::move(asyncProcessBlock)) {}

    const _WSInternalWebServerMatchBlock& matchBlock() const { return m_matchBlock; }
    const _WSInternalWebServerAsyncProcessBlock& asyncProcessBlock() const { return m_asyncProcessBlock; }

private:
    _WSInternalWebServerMatchBlock m_matchBlock;
    _WSInternalWebServerAsyncProcessBlock m_asyncProcessBlock;
};

using _WSInternalWebServerHandlerPtr = std::shared_ptr<const _WSInternalWebServerHandler>;
