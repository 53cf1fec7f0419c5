#pragma once
// An item that supplies its own subtitle files. Both operations are optional; an
// item that answers neither has no subtitles of its own (QVItem::resolveSubtitlesForItem()).

#include "catalogue/QVPlayableItem.h"

class QVSubtitledItem {
public:
    virtual ~QVSubtitledItem() = default;

    // Returns whether the item answers; when it does, it calls `completion` once.
    virtual bool subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) {
        (void)completion;
        return false;
    }
    virtual std::optional<QList<QUrl>> subtitlesURLs() const { return std::nullopt; }
};
