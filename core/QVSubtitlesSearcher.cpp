#include "core/QVSubtitlesSearcher.h"

#include <QLocale>

using namespace Qt::StringLiterals;

QStringList QVSubtitlesSearcher::defaultSearchLanguages() {
    return defaultSearchLanguages(QLocale::system().uiLanguages());
}

QStringList QVSubtitlesSearcher::defaultSearchLanguages(const QStringList& preferredLanguages) {
    constexpr qsizetype MaximumPreferred = 3;
    QStringList codes;
    for (const QString& language : preferredLanguages) {
        if (codes.size() == MaximumPreferred)
            break;
        if (language.size() < 2)
            continue;
        const QString code = language.left(2);
        if (!codes.contains(code))
            codes << code;
    }
    if (!codes.contains(u"en"_s))
        codes << u"en"_s;
    return codes;
}
