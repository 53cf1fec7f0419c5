// The searcher's steps: the request, the cache, validation and ranking.
#include "subtitlesearch/QVSubtitlesSearcher.h"

#include "catalogue/QVItem.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "libraries/QVFile.h"
#include "platform/dispatch/DispatchQueue.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace {

// The file name of the item that plays.
QString basenameOfPlayable(const std::shared_ptr<QVPlayableItem>& playable) {
    // Null comes out of the cast both for a null playable and for one that is not a QVItem, and
    // both give a null name. The name is null, not merely empty, which cacheKeyWithRequest writes
    // as "(null)".
    const auto item = std::dynamic_pointer_cast<QVItem>(playable);
    if (!item)
        return {};
    if (const std::optional<QString> basename = item->basename())
        return *basename;
    if (const std::shared_ptr<QVFileProtocol> file = item->file())
        return file->basename();
    return {};
}

// An item that is itself a catalogue item is used as it is; otherwise one is built from the
// identity the item answers with. Null means the request carries no identity, and
// resultIsValidForItem then accepts any result whose name could be parsed.
std::shared_ptr<QVIMDBItemProtocol> catalogueItemOf(const std::shared_ptr<QVItem>& item) {
    if (auto imdbItem = std::dynamic_pointer_cast<QVIMDBItemProtocol>(item))
        return imdbItem;
    const auto answering = std::dynamic_pointer_cast<QVIMDBAnsweringItem>(item);
    if (!answering)
        return nullptr;
    const QString imdbID = answering->answeredImdbID().value_or(QString());
    const qint64 type = answering->answeredImdbType().value_or(0);
    // Only movies and series get through. An answered TypeEpisode gives no catalogue item, because
    // an episode is described here as its series plus season and episodes.
    if (imdbID.isEmpty() || (type != QVIMDBItemProtocol::TypeMovie && type != QVIMDBItemProtocol::TypeSeries))
        return nullptr;
    auto catalogueItem = std::make_shared<QVSubtitlesSearcherIMDBItem>();
    catalogueItem->setImdbID(imdbID);
    catalogueItem->setImdbType(type);
    const std::optional<qint64> season = answering->answeredImdbSeason();
    const std::optional<QList<qint64>> episodes = answering->answeredImdbEpisodes();
    // Season and episodes are set together or not at all, since validation of a series compares
    // both. A movie that lacks them keeps its identity.
    if (season && episodes) {
        catalogueItem->setImdbSeason(*season);
        catalogueItem->setImdbEpisodes(*episodes);
    } else if (type == QVIMDBItemProtocol::TypeSeries) {
        return nullptr; // a series without its episode names nothing to search
    }
    return catalogueItem;
}

// Nullopt means there is no usable entry and sends the caller on to the provider; a list, even an
// empty one, counts as an answer. Values that yield no result object are skipped and the others
// kept, in their stored order.
std::optional<QVSubtitlesSearchResultList> resultsOfCachedObject(const std::optional<QVariant>& object) {
    if (!object || object->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QVSubtitlesSearchResultList results;
    for (const QVariant& value : object->toList()) {
        if (auto result = platform::KeyedArchiver::objectFrom<QVSubtitlesSearchResult>(value))
            results.append(result);
    }
    return results;
}

// The counterpart of resultsOfCachedObject, which accepts nothing but a QVariantList: change the
// two together, or entries already stored stop being read.
QVariant cachedObjectOfResults(const QVSubtitlesSearchResultList& results) {
    QVariantList list;
    for (const QVSubtitlesSearchResultPtr& result : results)
        list.append(platform::KeyedArchiver::wrap(result));
    return list;
}

// Folds ASCII letters only: 'b' (98) becomes 'B' (66), while an accented letter stays as it is and
// matches only itself. One unit always maps to one unit, so positions in the two compared names
// stay aligned.
char16_t upperAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit; }

} // namespace

void QVSubtitlesSearcher::prepareMovieHashWithItem(const std::shared_ptr<QVItem>& item, HashCompletion completion,
                                                   std::chrono::milliseconds hashWait) {
    // Without a playable item the completion runs at once, inside the caller's call; the other
    // paths go through `answer`.
    const std::shared_ptr<QVPlayableItem> playable = QVItem::playableItemWithItem(item);
    if (!playable) {
        completion(0, -1);
        return;
    }
    // The hash or the end of the wait, whichever comes first, completes.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The timer and the hash can arrive on different threads at the same moment. The exchange
    // tests and sets the flag in one step, so exactly one of them sees false; a separate load and
    // store could let both complete. The flag is shared because the later one may arrive long
    // after this method returned.
    const auto answer = [answered, completion](quint64 hash, qint64 size) {
        if (!answered->exchange(true))
            completion(hash, size);
    };
    // Started before resolving, so the wait covers both finding the URL and reading the file. The
    // timer is not cancelled when the hash arrives: it fires anyway and finds the flag set.
    platform::DispatchQueue::global()->after(hashWait, [answered, answer, name = basenameOfPlayable(playable)] {
        // Only avoids a misleading log line. A hash that arrives right after this check is still
        // handled correctly, because `answer` checks the flag again.
        if (answered->load())
            return;
        QVInfoLog(u"subtitles", u"no hash of %1 in time: searching without it"_s, name);
        answer(0, -1);
    });
    QVItem::resolveItem(playable, [answer](const QList<QUrl>& urls, const std::optional<platform::Error>&) {
        if (urls.isEmpty()) {
            answer(0, -1);
            return;
        }
        const QUrl url = urls.first();
        QVFile::movieHashWithURL(url, [url, answer](quint64 hash, qint64 size,
                                                    const std::optional<platform::Error>& error) {
            // An error is logged and does not end the request: the hash and size that came with it
            // are passed on, and the search continues.
            if (error)
                QVInfoLog(u"subtitles", u"error hashing %1: %2"_s, url, *error);
            answer(hash, size);
        });
    });
}

void QVSubtitlesSearcher::prepareRequestWithItem(const std::shared_ptr<QVItem>& item, RequestCompletion completion,
                                                 std::chrono::milliseconds hashWait) {
    prepareMovieHashWithItem(
        item,
        [item, completion](quint64 hash, qint64 size) {
            // The hash step may complete in the caller's own call, on the timer's queue or on the
            // hashing thread. The hop means the identity lookup and the completion run on a global
            // queue in all three cases.
            platform::dispatchAsyncGlobal([item, completion, hash, size] {
                QVSubtitlesSearchRequest request;
                request.movieHash = hash;
                request.fileSize = size;
                request.filename = basenameOfPlayable(QVItem::playableItemWithItem(item));
                request.imdbItem = catalogueItemOf(item);
                completion(request);
            });
        },
        hashWait);
}

QString QVSubtitlesSearcher::cacheKeyWithRequest(const QVSubtitlesSearchRequest& request, const QStringList& languages,
                                                 const QVSubtitlesSearchProvider& provider) {
    // For example "ssrq-P:en,fr:123:456:Film.avi". Language order counts, so "fr,en" is another
    // entry, and a search whose hash timed out is stored under "0:-1", apart from the one with the
    // hash. The multi-argument arg() substitutes in a single pass, so a "%1" inside a file name is
    // left alone.
    return u"ssrq-%1:%2:%3:%4:%5"_s.arg(provider.name(), languages.join(u','), QString::number(request.movieHash),
                                         QString::number(request.fileSize),
                                         request.filename.isNull() ? u"(null)"_s : request.filename);
}

void QVSubtitlesSearcher::performSearchWithBlock(const std::function<void(QVSubtitlesSearchProvider::Completion)>& block,
                                                 const QString& cacheKey, QVSubtitlesSearchProvider::Completion done) {
    // Comes before the lookup because reading an entry unarchives QVSubtitlesSearchResult objects.
    QVSubtitlesSearchResult::registerArchiveClass();
    QVKVCache::sharedCache().cachedObjectForKey(cacheKey, [block, cacheKey, done](std::optional<QVariant> object,
                                                                                   qint64, qint64) {
        if (const std::optional<QVSubtitlesSearchResultList> cached = resultsOfCachedObject(object)) {
            done(*cached, std::nullopt);
            return;
        }
        // The provider may wait for a sign-in: never on the cache's own queue.
        platform::dispatchAsyncGlobal([block, cacheKey, done] {
            block([cacheKey, done](const std::optional<QVSubtitlesSearchResultList>& results,
                                   const std::optional<platform::Error>& error) {
                // Only non-empty answers are stored. An empty one kept for a day would hide
                // subtitles that appear in the meantime, and would replace older results that can
                // still serve as stale ones.
                if (results && !results->isEmpty()) {
                    done(results, error);
                    QVKVCache::sharedCache().cacheObject(cachedObjectOfResults(*results), cacheKey, CacheLifetime);
                    return;
                }
                // Reached when the provider failed or found nothing; `true` lets the lookup return
                // an expired entry. If there is one, the provider's error is dropped and the
                // search sees a normal answer; if not, the provider's own results and error go
                // through unchanged.
                QVKVCache::sharedCache().cachedObjectForKey(
                    cacheKey, true, [results, error, done](std::optional<QVariant> stale, qint64, qint64) {
                        if (const std::optional<QVSubtitlesSearchResultList> cached = resultsOfCachedObject(stale))
                            done(*cached, std::nullopt);
                        else
                            done(results, error);
                    });
            });
        });
    });
}

bool QVSubtitlesSearcher::resultIsValidForItem(const QVSubtitlesSearchResult& result, const QVIMDBItemProtocol* item,
                                               const IMDBParserResult* parserResult) {
    // A name the parser could not identify is rejected even when there is no item to compare it
    // with.
    if (!parserResult) {
        QVDebugLog(u"subtitles", u"could not parse %1"_s, result.description());
        return false;
    }
    const QString itemID = item ? item->imdbID() : QString();
    const QString parsedID = parserResult->item() ? parserResult->item()->imdbId() : QString();
    // An item with an ID demands that the parser found a title with the same ID. An item without
    // one skips this check and is judged by season and episode alone, if it is a series or an
    // episode.
    if (!itemID.isEmpty() && (!parserResult->item() || parsedID != itemID)) {
        QVDebugLog(u"subtitles", u"item imdb ID %1 != %2 result imdb ID"_s, itemID, parsedID);
        return false;
    }
    const qint64 type = item ? item->imdbType() : 0;
    // Movies and a missing item are settled here. The lines below dereference `item`, so they rely
    // on the type 0 given to a null item being neither of these two constants.
    if (type != QVIMDBItemProtocol::TypeSeries && type != QVIMDBItemProtocol::TypeEpisode)
        return true;
    if (parserResult->season() != item->imdbSeason()) {
        QVDebugLog(u"subtitles", u"item season %1 != %2 result season"_s, item->imdbSeason(), parserResult->season());
        return false;
    }
    const std::optional<QList<qint64>> episodes = item->imdbEpisodes();
    // Only the first episodes are compared: an item with episodes 3 and 4 accepts a result for 3
    // and rejects one for 4. An empty or absent list on either side rejects the result.
    if (episodes && !episodes->isEmpty() && !parserResult->episodes().isEmpty() &&
        episodes->first() == parserResult->episodes().first())
        return true;
    QVDebugLog(u"subtitles", u"item episodes %1 != %2 result episodes"_s,
               episodes && !episodes->isEmpty() ? QString::number(episodes->first()) : u"(null)"_s,
               parserResult->episodes().isEmpty() ? u"(null)"_s : QString::number(parserResult->episodes().first()));
    return false;
}

// Counts UTF-16 units up to the first difference, ignoring ASCII case: "Show.S01E02.720p" and
// "show.s01e02.WEB" share 12. Either name being empty gives 0.
qsizetype QVSubtitlesSearcher::maximumLengthOfPrefix(const QString& a, const QString& b) {
    const qsizetype length = qMin(a.size(), b.size());
    qsizetype i = 0;
    while (i < length && upperAscii(a.at(i).unicode()) == upperAscii(b.at(i).unicode()))
        ++i;
    return i;
}

bool QVSubtitlesSearcher::resultIsBetterThanResult(const QVSubtitlesSearchResult& result,
                                                   const QVSubtitlesSearchResult& best, const QString& basename) {
    // A longer shared prefix wins over any confidence, as it suggests the same release. For
    // "Film.2010.BluRay", a result "Film.2010.BluRay.srt" scores 16 and beats "film.2010.WEB.srt"
    // with 10. Confidence decides only equal prefixes or an unknown name.
    if (!basename.isEmpty()) {
        const qsizetype candidate = maximumLengthOfPrefix(result.filename, basename);
        const qsizetype current = maximumLengthOfPrefix(best.filename, basename);
        if (candidate != current)
            return candidate > current;
    }
    // Strict, so on a full tie the current best stays and the earlier result keeps its place.
    return result.confidence > best.confidence;
}

// Makes a new object on each call; the result's file name and confidence are not carried over.
std::shared_ptr<QVSubtitles> QVSubtitlesSearcher::subtitlesWithResult(const QVSubtitlesSearchResult& result) {
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setURL(result.URL);
    subtitles->setLanguage(result.language);
    subtitles->setFormat(result.format);
    return subtitles;
}
