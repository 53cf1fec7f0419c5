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

// The medium date style, in the pattern letters of the platform this text comes
// from ("y" is the year of any length); toQtPattern() turns it into Qt's.
constexpr QStringView MediumDatePattern = u"MMM d, y";

QString toQtPattern(QString pattern) {
    return pattern.replace(u"y"_s, u"yyyy"_s);
}

// The medium pattern without its year. Taking the year out of "MMM d, y" leaves a
// separator behind ("MMM d,"), which would print as "Jan 5,": it goes too.
QString mediumPatternWithoutYear() {
    QString pattern = MediumDatePattern.toString();
    for (const QStringView cut : {u"y,", u"y ", u" y", u"y"})
        pattern.remove(cut.toString());
    static const QRegularExpression looseEnds(u"^[\\s,]+|[\\s,]+$"_s);
    return pattern.remove(looseEnds);
}

} // namespace

qint64 QVTitleInfo::yearFromDate(const QDateTime& date) {
    return date.isValid() ? date.toLocalTime().date().year() : 0;
}

std::optional<QString> QVTitleInfo::stringFromEpisodeDate(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid())
        return std::nullopt;
    const QDateTime local = date.toLocalTime();
    static const QString withoutYear = mediumPatternWithoutYear();
    const QString pattern =
        yearFromDate(local) == yearFromDate(now) ? withoutYear : toQtPattern(MediumDatePattern.toString());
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
