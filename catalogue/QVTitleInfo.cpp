/*
 * Builds title records from the service's JSON and derives the airing state of a series from them.
 * The factories create the record and then attach its seasons. The airing queries all rest on
 * nextEpisodeAndPrevious(), which splits the episode list at the last aired episode;
 * airTypeWithEpisodes() classifies that pair and airTypeString() words it. Nothing derived is
 * cached, so each answer depends on the time passed in.
 */
#include "catalogue/QVTitleInfo.h"

#include "catalogue/QVJSONValues.h"
#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVSubscriptionStore.h"
#include "platform/foundation/Json.h"

using namespace Qt::StringLiterals;

namespace {

// The match is exact and case-sensitive; 0 stands for any other kind, and such a record gets no
// seasons.
qint64 titleTypeFromKind(const QString& kind) {
    if (kind == u"movie")
        return QVTitleInfo::TitleTypeMovie;
    if (kind == u"series")
        return QVTitleInfo::TitleTypeSeries;
    if (kind == u"episode")
        return QVTitleInfo::TitleTypeEpisode;
    return 0;
}

} // namespace

QVTitleInfo::QVTitleInfo(Passkey, const QVariantMap& dictionary)
    : m_imdbID(QVJSONValues::stringForKey(dictionary, u"imdb_id"_s))
    , m_title(QVJSONValues::stringForKey(dictionary, u"title"_s))
    , m_titleType(titleTypeFromKind(QVJSONValues::stringForKey(dictionary, u"kind"_s)))
    , m_year(QVJSONValues::integerForKey(dictionary, u"year"_s))
    , m_endYear(QVJSONValues::integerForKey(dictionary, u"end_year"_s))
    , m_released(dateFromAPIString(dictionary.value(u"released"_s)))
    , m_runtime(QVJSONValues::integerForKey(dictionary, u"runtime"_s))
    , m_rated(QVJSONValues::stringForKey(dictionary, u"rated"_s))
    , m_subscriptions(QVJSONValues::integerForKey(dictionary, u"subscriptions"_s)) {
    // The identifier stays unset when missing, so it can be told apart from a real 0.
    if (const auto id = DictionaryQV::numberForKey(dictionary, u"id"_s))
        m_ID = id->longLongValue();
    const QVariantMap images = DictionaryQV::dictForKey(dictionary, u"images"_s).value_or(QVariantMap());
    m_backgroundImageURL = QVJSONValues::urlForKey(images, u"background"_s);
    m_posterImageURL = QVJSONValues::urlForKey(images, u"poster"_s);
}

std::shared_ptr<QVTitleInfo> QVTitleInfo::titleInfoWithDictionary(const QVariantMap& dictionary) {
    // Seasons are attached here and not in the constructor, because each one needs a link back to
    // the finished shared pointer. The private Passkey lets make_shared reach the public
    // constructor while keeping outside callers on the factories.
    auto info = std::make_shared<QVTitleInfo>(Passkey(), dictionary);
    if (info->m_titleType != TitleTypeSeries)
        return info;
    for (const QVariantMap& fields : QVJSONValues::objectsForKey(dictionary, u"seasons"_s)) {
        auto season = QVTitleInfoSeason::seasonWithDictionary(fields);
        season->m_title = info;
        info->m_seasons.append(std::move(season));
    }
    return info;
}

std::shared_ptr<QVTitleInfo> QVTitleInfo::titleInfoWithJSONData(const QByteArray& data,
                                                                std::optional<platform::Error>* error) {
    // Empty data is no parse failure: `error` is left as it was.
    if (data.isEmpty())
        return nullptr;
    const auto value = platform::Json::parse(data, error);
    if (!value)
        return nullptr;
    const auto dictionary = DictionaryQV::dictValue(*value);
    return dictionary ? titleInfoWithDictionary(*dictionary) : nullptr;
}

QVTitleInfo::AiredEpisodes QVTitleInfo::nextEpisodeAndPrevious(const QDateTime& now) const {
    // Walk back from the very last episode; the one visited before the first aired
    // episode met is the one that airs after it.
    const EpisodeList episodes = allEpisodes();
    // With episodes 1 and 2 aired and 3 and 4 not, the walk sets this to 4, then 3, and stops at
    // 2, giving 2 as last aired and 3 as next.
    Episode later;
    for (auto it = episodes.crbegin(); it != episodes.crend(); ++it) {
        if ((*it)->hasAired(now))
            return {*it, later};
        later = *it;
    }
    // When nothing has aired the first episode is not offered as next, so nextEpisode() is empty
    // for a series that has not started.
    return {};
}

QVTitleInfo::Episode QVTitleInfo::nextEpisode(const QDateTime& now) const {
    return nextEpisodeAndPrevious(now).next;
}

QVTitleInfo::Episode QVTitleInfo::lastAiredEpisode(const QDateTime& now) const {
    return nextEpisodeAndPrevious(now).lastAired;
}

qint64 QVTitleInfo::airType(const QDateTime& now) const {
    return airTypeWithEpisodes(nextEpisodeAndPrevious(now));
}

// The order of the checks matters, since each one lets the next use its pointers. Within one
// season, a last episode on January 1 and a next one on January 14 are 13 days apart and count as
// airing; January 15 makes it a break.
qint64 QVTitleInfo::airTypeWithEpisodes(const AiredEpisodes& aired) const {
    const auto& [last, next] = aired;
    if (!last)
        return AirTypeNotStarted;
    if (!next)
        return m_endYear < 1 ? AirTypePending : AirTypeEnded;
    const auto lastSeason = last->season();
    const auto nextSeason = next->season();
    // An episode without a season cannot be shown to share one, so it is treated as a change of
    // season.
    if (!lastSeason || !nextSeason || lastSeason->number() != nextSeason->number())
        return AirTypeReturns;
    // An undated next episode is settled before the day count, which needs two dates.
    if (!next->released().isValid())
        return AirTypeOnBreak;
    // Two weeks or more between episodes of one season is a break.
    return daysFromDate(last->released(), next->released()) > 13 ? AirTypeOnBreak : AirTypeAiring;
}

std::optional<QString> QVTitleInfo::airTypeString(const QDateTime& now) const {
    using QVLocalizedText::localized;
    // The pair is fetched once so that the type and the season named below come from the same
    // split. The returning type is given only when a next episode exists, so `next` can be
    // dereferenced there.
    const AiredEpisodes aired = nextEpisodeAndPrevious(now);
    switch (airTypeWithEpisodes(aired)) {
    case AirTypeNotStarted:
        return localized(u"Not started yet"_s);
    case AirTypeAiring:
        return localized(u"Airing"_s);
    case AirTypeOnBreak:
        return localized(u"On Break"_s);
    case AirTypePending:
        return localized(u"Pending"_s);
    case AirTypeReturns: {
        const auto season = aired.next->season();
        const qint64 number = season ? season->number() : 0;
        // Without a usable season number the text counts on from the aired seasons: after 2 of
        // them it says season 3.
        const qint64 shown = number >= 1 ? number : totalNumberOfAiredSeasons(now) + 1;
        return QVLocalizedText::withObject(u"Returns for season %@"_s, QString::number(shown));
    }
    case AirTypeEnded:
        return localized(u"Ended"_s);
    default:
        return std::nullopt;
    }
}

qint64 QVTitleInfo::totalNumberOfAiredSeasons(const QDateTime& now) const {
    return std::count_if(m_seasons.cbegin(), m_seasons.cend(), [&now](const Season& season) {
        // The emptiness test must come first, as constFirst() needs an element. One aired opening
        // episode is enough to count a season.
        return !season->episodes().isEmpty() && season->episodes().constFirst()->hasAired(now);
    });
}

qint64 QVTitleInfo::totalNumberOfAiredEpisodes(const QDateTime& now) const {
    const EpisodeList episodes = allEpisodes();
    return std::count_if(episodes.cbegin(), episodes.cend(),
                         [&now](const Episode& episode) { return episode->hasAired(now); });
}

qint64 QVTitleInfo::daysFromDate(const QDateTime& from, const QDateTime& to) {
    // Times are reduced to local dates first, so 23:00 to 01:00 the next day is one day, not zero.
    return from.toLocalTime().date().daysTo(to.toLocalTime().date());
}

void QVTitleInfo::subscribedWithCompletion(QVSubscriptionStore& store,
                                           std::function<void(bool subscribed)> completion) const {
    if (completion)
        store.isSubscribedToIMDBID(m_imdbID, std::move(completion));
}

QString QVTitleInfo::description() const {
    // Title and identifier are filled in by one call, so a title that itself contains "%3" is
    // printed unchanged.
    return u"<QVTitleInfo: 0x%1 => %2 (%3)>"_s.arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(m_title.isNull() ? u"(null)"_s : m_title, m_ID ? QString::number(*m_ID) : u"(null)"_s);
}
