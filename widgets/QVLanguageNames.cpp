#include "widgets/QVLanguageNames.h"

#include <QLocale>
#include <QRegularExpression>

#include <unicode/uloc.h>

#include <algorithm>

namespace QVLanguageNames {

QString uiLocaleName() {
    return QLocale().name();
}

namespace {

using DisplayCall = int32_t (*)(const char*, const char*, UChar*, int32_t, UErrorCode*);

// One of ICU's display names of `locale` in `reader`'s language; empty on failure.
QString icuDisplayName(DisplayCall call, const QByteArray& locale, const QByteArray& reader) {
    UChar name[160];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = call(locale.constData(), reader.constData(), name, int32_t(std::size(name)), &status);
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
        return {};
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(name), length);
}

} // namespace

QString displayNameWithLanguage(const QString& code, const QString& displayLocale) {
    // A language code, optionally followed by a region or script ("pt_BR", "zh-Hans").
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$"));
    if (!shape.match(code).hasMatch())
        return code;
    const QByteArray locale = code.toLatin1();
    const QByteArray reader = displayLocale.toLatin1();
    // ICU answers an unknown language with its own code.
    const QString languageName = icuDisplayName(uloc_getDisplayLanguage, locale, reader);
    const QString language = code.section(QRegularExpression(QStringLiteral("[_-]")), 0, 0);
    if (languageName.isEmpty() || languageName.compare(language, Qt::CaseInsensitive) == 0)
        return code;
    // The whole name, region and script included: "pt" and "pt_BR" are two languages to
    // the subtitles service, and two rows both named "Portuguese" could not be told apart.
    const QString full = icuDisplayName(uloc_getDisplayName, locale, reader);
    return full.isEmpty() ? languageName : full;
}

QStringList sortedByDisplayName(const QStringList& codes, const QString& displayLocale) {
    QList<std::pair<QString, QString>> named;
    for (const QString& code : codes)
        named.append({displayNameWithLanguage(code, displayLocale), code});
    // Equal names (whatever their case) follow their codes: the order never depends on
    // the order the codes came in.
    std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        const int names = a.first.compare(b.first, Qt::CaseInsensitive);
        return names != 0 ? names < 0 : a.second < b.second;
    });
    QStringList sorted;
    for (const auto& entry : named)
        sorted.append(entry.second);
    return sorted;
}

} // namespace QVLanguageNames
