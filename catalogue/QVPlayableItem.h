#pragma once
// What an item that can be played offers: its content URLs, in one of four forms,
// and whether subtitles should be searched for it. Every operation is optional; its
// default means "does not answer", and QVItem::resolveItem() asks them in order.
// Implementations say on which thread their asynchronous forms call back.

#include "platform/foundation/Error.h"

#include <QList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QVPlayer;

class QVPlayableItem {
public:
    using URLsCompletion =
        std::function<void(const QList<QUrl>& urls, const std::optional<platform::Error>& error)>;

    virtual ~QVPlayableItem() = default;

    // The asynchronous forms return whether the item answers; when it does, it calls
    // `completion` (never empty) exactly once. `player` may be null.
    virtual bool contentURLsWithPlayer(const std::shared_ptr<QVPlayer>& player,
                                       const URLsCompletion& completion) {
        (void)player;
        (void)completion;
        return false;
    }
    virtual bool contentURLsWithCompletion(const URLsCompletion& completion) {
        (void)completion;
        return false;
    }

    // The synchronous forms: nothing when the item does not answer.
    virtual std::optional<QList<QUrl>> contentURLs() const { return std::nullopt; }
    // An answer of an empty QUrl means that the item has no URL after all.
    virtual std::optional<QUrl> contentURL() const { return std::nullopt; }

    virtual std::optional<bool> shouldSearchForSubtitles() const { return std::nullopt; }
};
