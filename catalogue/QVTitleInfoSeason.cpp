/*
 * Reads a season together with its episodes and words the span of days they cover. Episodes are
 * linked back to the season while it is being built, whereas the link to the owning record is left
 * unset here.
 */
#include "catalogue/QVTitleInfoSeason.h"

#include "catalogue/QVJSONValues.h"
#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"

using namespace Qt::StringLiterals;

std::shared_ptr<QVTitleInfoSeason> QVTitleInfoSeason::seasonWithDictionary(const QVariantMap& dictionary) {
    auto season = std::make_shared<QVTitleInfoSeason>(Passkey());
    season->m_number = QVJSONValues::integerForKey(dictionary, u"number"_s);
    // An element that is not an object describes no episode.
    for (const QVariantMap& fields : QVJSONValues::objectsForKey(dictionary, u"episodes"_s)) {
        auto episode = QVTitleInfoEpisode::episodeWithDictionary(fields);
        // The back link is weak, so the season owns its episodes without a reference cycle that
        // would keep both alive.
        episode->m_season = season;
        season->m_episodes.append(std::move(episode));
    }
    return season;
}

std::optional<QString> QVTitleInfoSeason::dateRangeString(const QDateTime& now) const {
    if (m_episodes.isEmpty())
        return std::nullopt;
    const QDateTime first = m_episodes.constFirst()->releasedDate();
    const QDateTime last = m_episodes.constLast()->releasedDate();
    const auto firstText = QVTitleInfo::stringFromEpisodeDate(first, now);
    if (!firstText)
        return std::nullopt;
    if (!last.isValid())
        return QVLocalizedText::withObject(u"since %@"_s, *firstText);
    if (first == last)
        return firstText;
    // Dereferencing is sound here because an invalid last date has already returned above, and
    // only an invalid date yields no text.
    return u"%1 %2 %3"_s.arg(*firstText, QString(QChar(0x2014)),
                             *QVTitleInfo::stringFromEpisodeDate(last, now));
}
