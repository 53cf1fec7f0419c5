#pragma once
// What the product database needs of the web API client to exchange the play history:
// whether someone is signed in, and the exchange itself. QVAPI implements it; tests
// hand the database a fake. Implementations say on which thread they answer (QVAPI:
// hasSignedInUser() on any thread, the exchange's completion on the main thread).

#include "core/QVPlayEvent.h"
#include "platform/foundation/Error.h"

#include <QList>

#include <functional>
#include <optional>

class QVPlayHistoryClient {
public:
    // The service's events (nothing when its reply had none), its new timestamp
    // (seconds since 1970, 0 when absent) and the request's error.
    using SyncCompletion = std::function<void(const std::optional<QList<QVPlayEvent>>& events,
                                              double serverTimestamp,
                                              const std::optional<platform::Error>& error)>;

    virtual ~QVPlayHistoryClient() = default;

    [[nodiscard]] virtual bool hasSignedInUser() const = 0;
    virtual void syncEventsWithEvents(const QList<QVPlayEvent>& events, double localTimestamp,
                                      double previousServerTimestamp, SyncCompletion completion) = 0;
};
