/*
 * Turns language codes into readable names through ICU and orders codes by those names. A code
 * that cannot be named is returned unchanged, so callers always have something to show.
 */
#include "app/widgets/QVLanguageNames.h"

#include <QLocale>
#include <QRegularExpression>

#include <unicode/uloc.h>

#include <algorithm>

namespace QVLanguageNames {

QString uiLocaleName() {
    return QLocale().name();
}

QString displayNameWithLanguage(const QString& code, const QString& displayLocale) {
    // A language code, optionally followed by a region or script ("pt_BR", "zh-Hans").
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8})*$"));
    // Other text goes back untouched and never reaches ICU; what passes is plain ASCII, so
    // toLatin1 loses nothing.
    if (!shape.match(code).hasMatch())
        return code;
    const QByteArray locale = code.toLatin1();
    const QByteArray reader = displayLocale.toLatin1();
    UChar name[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(locale.constData(), reader.constData(), name,
                                                   int32_t(std::size(name)), &status);
    // A name that exactly fills the buffer gives only a warning, not a failure, so it is tested
    // separately.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0)
        return code;
    const QString display = QString::fromUtf16(reinterpret_cast<const char16_t*>(name), length);
    // ICU answers an unknown language with its own code.
    const QString language = code.section(QRegularExpression(QStringLiteral("[_-]")), 0, 0);
    // Only the language part is compared, but the whole code is returned: an unknown "xx_YY" comes
    // back as "xx_YY", not "xx".
    return display.compare(language, Qt::CaseInsensitive) == 0 ? code : display;
}

QStringList sortedByDisplayName(const QStringList& codes, const QString& displayLocale) {
    QList<std::pair<QString, QString>> named;
    for (const QString& code : codes)
        named.append({displayNameWithLanguage(code, displayLocale), code});
    // Stable, so codes with the same name, such as "pt_BR" and "pt_PT", keep their input order.
    std::stable_sort(named.begin(), named.end(), [](const auto& a, const auto& b) {
        return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
    });
    QStringList sorted;
    for (const auto& entry : named)
        sorted.append(entry.second);
    return sorted;
}

} // namespace QVLanguageNames
