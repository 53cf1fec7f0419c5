#include "core/sqdb/SQDateFormatter.h"

using namespace Qt::StringLiterals;

SQDateFormatter::SQDateFormatter(QString format)
    : m_format(std::move(format))
    , m_locale(QLocale::English, QLocale::UnitedStates) {}

QString SQDateFormatter::stringFromDate(const QDateTime& date) const {
    return m_locale.toString(date.toUTC(), m_format);
}

QDateTime SQDateFormatter::dateFromString(const QString& text) const {
    // Parsing with an explicit zone reads the fields as UTC; parsing without one
    // would read them as local time, which shifts or rejects times near a DST change.
    return m_locale.toDateTime(text + u" UTC"_s, m_format + u" t"_s).toUTC();
}
