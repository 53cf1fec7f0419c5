/*
 * Converts a play-history entry from and to the service's JSON object. Reading gives up on the
 * whole entry when the identifier or the time is unusable, while missing flags read as false and
 * missing numbers stay unset. Writing uses the same keys as reading, so the two methods must
 * change together.
 */
#include "core/QVPlayEvent.h"

#include "core/DictionaryQV.h"

using namespace Qt::StringLiterals;

namespace {

std::optional<qint64> integerForKey(const QVariantMap& dictionary, const QString& key) {
    if (const auto number = DictionaryQV::numberForKey(dictionary, key))
        return number->longLongValue();
    return std::nullopt;
}

bool boolForKey(const QVariantMap& dictionary, const QString& key) {
    const auto number = DictionaryQV::numberForKey(dictionary, key);
    return number && number->boolValue();
}

} // namespace

std::optional<QVPlayEvent> QVPlayEvent::eventWithDictionary(const QVariantMap& dictionary) {
    const auto imdbID = DictionaryQV::stringForKey(dictionary, u"imdb"_s);
    if (!imdbID || imdbID->isEmpty())
        return std::nullopt;

    QVPlayEvent event;
    event.m_imdbID = *imdbID;
    event.m_season = integerForKey(dictionary, u"season"_s);
    event.m_episode = integerForKey(dictionary, u"episode"_s);
    // Both must be 0: season 0 with episode 3 is kept, and so is a 0 whose partner is missing.
    if (event.m_season == 0 && event.m_episode == 0) {
        event.m_season.reset();
        event.m_episode.reset();
    }
    event.m_opened = boolForKey(dictionary, u"opened"_s);
    event.m_played = boolForKey(dictionary, u"played"_s);
    const auto updated = DictionaryQV::numberForKey(dictionary, u"updated"_s);
    // A missing time becomes 0, which the test below rejects; its negated form rejects NaN as
    // well.
    event.m_updated = updated ? updated->doubleValue() : 0;
    // An event without a time cannot be ordered against other changes.
    if (!(event.m_updated > 0))
        return std::nullopt;
    return event;
}

QVariantMap QVPlayEvent::JSONDictionary() const {
    QVariantMap dictionary;
    if (!m_imdbID.isEmpty()) {
        dictionary.insert(u"imdb"_s, m_imdbID);
        if (m_season)
            dictionary.insert(u"season"_s, *m_season);
        if (m_episode)
            dictionary.insert(u"episode"_s, *m_episode);
    }
    dictionary.insert(u"opened"_s, m_opened);
    dictionary.insert(u"played"_s, m_played);
    dictionary.insert(u"updated"_s, m_updated);
    return dictionary;
}
