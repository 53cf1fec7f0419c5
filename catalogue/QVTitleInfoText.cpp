// Dates and episode codes of title records, in fixed English.

#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVTitleInfo.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

const QLocale& englishLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// The medium date style of the fixed English locale, and the same style with its
// year taken out together with the separator before it (which would otherwise
// print as "Jan 5,").
constexpr QStringView MediumDatePattern = u"MMM d, yyyy";
constexpr QStringView MediumDatePatternWithoutYear = u"MMM d";

} // namespace

qint64 QVTitleInfo::yearFromDate(const QDateTime& date) {
    return date.isValid() ? date.toLocalTime().date().year() : 0;
}

std::optional<QString> QVTitleInfo::stringFromEpisodeDate(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid())
        return std::nullopt;
    const QDateTime local = date.toLocalTime();
    const QStringView pattern =
        yearFromDate(local) == yearFromDate(now) ? MediumDatePatternWithoutYear : MediumDatePattern;
    const QLocale& locale = englishLocale();
    return u"%1 %2"_s.arg(locale.toString(local, u"ddd"_s), locale.toString(local, pattern));
}

QDateTime QVTitleInfo::dateFromAPIString(const QVariant& value) {
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    static const QRegularExpression eightDigits(u"^[0-9]{8}$"_s);
    if (!eightDigits.match(text).hasMatch())
        return {};
    const QDate day = QDate::fromString(text, u"yyyyMMdd"_s);
    return day.isValid() ? day.startOfDay() : QDateTime();
}

QString QVTitleInfo::stringWithSeasonEpisode(qint64 season, qint64 episode) {
    return stringWithSeasonEpisodes(season, {episode});
}

QString QVTitleInfo::stringWithSeasonEpisodes(qint64 season, const QList<qint64>& episodes) {
    QStringList codes;
    for (const qint64 episode : episodes)
        codes.append(QVLocalizedText::withTwoDigits(u"E%02d"_s, episode));
    return QVLocalizedText::withTwoDigits(u"S%02d"_s, season) + codes.join(u'-');
}
