// libFuzzer target for what the web API client reads from the network: the request
// envelope's opener (lengths up to 2^32 - 1 against short inputs), the transport's
// reply decoding under any status, the "/sync", "/identify" and "/subscriptions" reply
// decoders, and the "/report" reply opener with its suggested sites.
// The first byte chooses the reader; the rest is the reply.

#include "catalogue/QVAPIReplies.h"
#include "core/QVRequestEnvelope.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray reply(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0: {
        const auto parts = QVRequestEnvelope::readParts(reply);
        const auto plain = QVRequestEnvelope::open(reply);
        if (plain && !parts)
            __builtin_trap(); // opened what it could not read
        break;
    }
    case 1: {
        const int status = size > 1 ? 100 + data[1] * 2 : 200;
        (void)QVAPIReplies::decodeResponse(reply, status, std::nullopt, QUrl());
        break;
    }
    case 2:
    case 3: {
        const auto decoded = QVAPIReplies::decodeResponse(reply, 200, std::nullopt, QUrl());
        if (!decoded.object)
            break;
        if (data[0] % 4 == 2) {
            const auto sync = QVAPIReplies::syncReply(*decoded.object);
            if (sync.events) {
                for (const QVPlayEvent& event : *sync.events)
                    (void)event.JSONDictionary();
            }
        } else {
            const auto identify = QVAPIReplies::identifyReply(*decoded.object);
            for (auto it = identify.seasons.cbegin(); it != identify.seasons.cend(); ++it) {
                if (identify.episodes.value(it.key()).isEmpty())
                    __builtin_trap(); // a season is kept only with its episodes
            }
        }
        break;
    }
    case 4: {
        const auto decoded = QVAPIReplies::decodeResponse(reply, 200, std::nullopt, QUrl());
        if (!decoded.object)
            break;
        const auto objects = QVAPIReplies::subscriptionObjects(*decoded.object);
        if (objects && objects->isEmpty())
            __builtin_trap(); // an empty list reads as none
        break;
    }
    case 5: {
        const auto opened = QVAPIReplies::reportReply(reply);
        const auto sites = QVAPIReplies::suggestedSites(opened);
        if (sites && !opened)
            __builtin_trap();
        break;
    }
    }
    return 0;
}
