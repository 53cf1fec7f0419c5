/*
 * Builds an episode's texts from its season and number list and asks the owning series for the
 * rest. The series is held weakly, so each call locks it again and must cope with its absence.
 */
#include "catalogue/QVEpisode.h"

#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QVEpisode::QVEpisode(qint64 season, QList<qint64> episodeNumbers, std::shared_ptr<QVItem> item)
    : m_season(season)
    , m_episodeNumbers(std::move(episodeNumbers))
    , m_item(std::move(item)) {}

QString QVEpisode::title() const {
    const auto owner = series();
    return owner ? owner->title() : QString();
}

std::optional<QString> QVEpisode::subtitle() const {
    return QVTitleInfo::stringWithSeasonEpisodes(m_season, m_episodeNumbers);
}

std::optional<QString> QVEpisode::listTitle() const {
    QStringList numbers;
    // Keeps the order of the list: 5 and 6 join to "5-6", and a single 5 stays "5".
    for (const qint64 number : m_episodeNumbers)
        numbers.append(QString::number(number));
    return QVLocalizedText::withObject(u"Episode %@"_s, numbers.join(u'-'));
}

std::shared_ptr<QVItem> QVEpisode::parentItem() const {
    return series();
}

QString QVEpisode::imdbID() const {
    const auto owner = series();
    return owner ? owner->imdbID() : QString();
}
