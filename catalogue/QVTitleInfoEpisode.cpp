/*
 * Turns one episode dictionary from the service into an object and derives its date, code and
 * debug text. The factory is the way in, and the constructor fills every field except the link to
 * the season, which the season sets once the object exists. Until that link is set, or after the
 * season is gone, name() falls back to season 0.
 */
#include "catalogue/QVTitleInfoEpisode.h"

#include "catalogue/QVJSONValues.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoSeason.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Seconds since 1970 beyond this are not dates the service means (and would overflow).
constexpr double MaximumTimestamp = 1e12;

QDateTime dateFromTimestamp(const QVariantMap& dictionary) {
    const auto number = DictionaryQV::numberForKey(dictionary, u"released_timestamp"_s);
    if (!number)
        return {};
    const double seconds = number->doubleValue();
    // The range test runs before the conversion: at the limit, 1e12 seconds become 1e15
    // milliseconds, which still fits a qint64, while a NaN or an infinity could not be rounded to
    // one.
    if (!std::isfinite(seconds) || std::fabs(seconds) > MaximumTimestamp)
        return {};
    // Scaling before rounding keeps fractions of a second: 1.5 becomes 1500 ms.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0));
}

} // namespace

QVTitleInfoEpisode::QVTitleInfoEpisode(Passkey, const QVariantMap& dictionary)
    : m_imdbID(QVJSONValues::stringForKey(dictionary, u"imdb_id"_s))
    , m_title(QVJSONValues::stringForKey(dictionary, u"title"_s))
    , m_number(QVJSONValues::integerForKey(dictionary, u"number"_s))
    , m_releasedDate(QVTitleInfo::dateFromAPIString(dictionary.value(u"released"_s)))
    , m_imageURL(QVJSONValues::urlForKey(dictionary, u"image"_s)) {
    // m_released is declared, and so initialised, before m_releasedDate; choosing between the two
    // therefore waits for the body, when both are ready.
    m_released = dateFromTimestamp(dictionary);
    if (!m_released.isValid())
        m_released = m_releasedDate;
    if (const auto rating = DictionaryQV::numberForKey(dictionary, u"imdb_rating"_s))
        m_imdbRating = static_cast<float>(rating->doubleValue());
}

std::shared_ptr<QVTitleInfoEpisode> QVTitleInfoEpisode::episodeWithDictionary(const QVariantMap& dictionary) {
    return std::make_shared<QVTitleInfoEpisode>(Passkey(), dictionary);
}

// An episode without a date counts as not aired, and one dated exactly `now` has not aired yet
// either.
bool QVTitleInfoEpisode::hasAired(const QDateTime& now) const {
    return m_released.isValid() && m_released < now;
}

QString QVTitleInfoEpisode::name() const {
    const auto owner = season();
    return QVTitleInfo::stringWithSeasonEpisode(owner ? owner->number() : 0, m_number);
}

QString QVTitleInfoEpisode::description() const {
    const auto owner = season();
    const auto record = owner ? owner->title() : nullptr;
    return u"<QVTitleInfoEpisode: 0x%1 => %2 S%3E%4"_s.arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(record ? record->title() : u"(null)"_s)
        .arg(owner ? owner->number() : 0)
        .arg(m_number);
}
