#pragma once
// Turns dates into stored text and back with one fixed format, in the "en_US"
// locale and UTC, so that the stored text never depends on the user's settings.
// A value type; safe to copy between threads.

#include <QDateTime>
#include <QLocale>
#include <QString>

class SQDateFormatter {
public:
    // `format` uses QDateTime's format syntax, e.g. "yyyy-MM-dd HH:mm:ss".
    explicit SQDateFormatter(QString format);

    const QString& format() const { return m_format; }

    QString stringFromDate(const QDateTime& date) const;
    // An invalid QDateTime when `text` does not match the format.
    QDateTime dateFromString(const QString& text) const;

private:
    QString m_format;
    QLocale m_locale;
};
