// Dates and episode codes of title records. Air dates follow the user's locale.

#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVTitleInfo.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Qt offers a short and a long date style; the medium style between them is the long one
// without its weekday and with the month's name abbreviated ("MMM d, yyyy" in American
// English, "d. MMM yyyy" in German, "d MMM yyyy" in French).
QString mediumDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(u"d{4}[^A-Za-z']*"_s);
    format.remove(weekday);
    format.replace(u"MMMM"_s, u"MMM"_s);
    return format.trimmed();
}

// The same format without the year and the separator that joins it to the rest, so that no
// dangling comma or dot is left ("MMM d, yyyy" becomes "MMM d", "yyyy-MM-dd" "MM-dd").
QString withoutYear(const QString& format) {
    static const QRegularExpression yearFirst(u"^y+[\\s,./-]*"_s);
    static const QRegularExpression yearAfter(u"[\\s,/-]*y+"_s);
    QString result = format;
    if (result.contains(yearFirst))
        result.remove(yearFirst);
    else
        result.remove(yearAfter);
    return result.trimmed();
}

} // namespace

qint64 QVTitleInfo::yearFromDate(const QDateTime& date) {
    return date.isValid() ? date.toLocalTime().date().year() : 0;
}

std::optional<QString> QVTitleInfo::stringFromEpisodeDate(const QDateTime& date, const QDateTime& now) {
    if (!date.isValid())
        return std::nullopt;
    const QDateTime local = date.toLocalTime();
    const QLocale locale; // the user's locale (the default, or the system's)
    const QString medium = mediumDateFormat(locale);
    const QString format = yearFromDate(local) == yearFromDate(now) ? withoutYear(medium) : medium;
    return u"%1 %2"_s.arg(locale.toString(local, u"ddd"_s), locale.toString(local, format));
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
