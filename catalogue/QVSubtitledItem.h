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

    // Asks `subtitled` in the order above: the asynchronous form, then the synchronous one;
    // one that answers neither, or none at all, gives no URLs and no error. Nothing happens
    // with an empty completion.
    static void resolveSubtitles(const std::shared_ptr<QVSubtitledItem>& subtitled,
                                 const QVPlayableItem::URLsCompletion& completion) {
        if (!completion)
            return;
        if (subtitled && subtitled->subtitlesURLsWithCompletion(completion))
            return;
        if (const auto urls = subtitled ? subtitled->subtitlesURLs() : std::nullopt)
            completion(*urls, std::nullopt);
        else
            completion({}, std::nullopt);
    }
};
